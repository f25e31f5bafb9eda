#include "app/hotkeys/HotkeyService.h"
#include "tests/hotkeys/FakeHotKeyRegistrar.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Status = HotkeyService::RegistrationStatus;

namespace {

class HotkeyServiceTest : public ::testing::Test {
protected:
    HotkeyServiceTest()
    {
        auto owned = std::make_unique<FakeHotKeyRegistrar>();
        registrar = owned.get();
        service = std::make_unique<HotkeyService>(store, std::move(owned));
        QObject::connect(service.get(), &HotkeyService::statusChanged,
                         [this](const Status& status) { published.push_back(status); });
    }

    void installAllActions()
    {
        for (const RegisteredHotkey kind : allRegisteredHotkeys)
            service->setCallback(kind, [this, kind] { ++fired[kind]; });
    }

    bool isActive() const { return registrar->handlerInstalled && registrar->registered.size() == 3; }
    bool isReleased() const { return !registrar->handlerInstalled && registrar->registered.empty(); }

    InMemoryShortcutStore store;
    FakeHotKeyRegistrar* registrar = nullptr;
    std::unique_ptr<HotkeyService> service;
    std::vector<Status> published;
    std::map<RegisteredHotkey, int> fired;
};

} // namespace

TEST_F(HotkeyServiceTest, WithoutActionsNothingIsInstalledOrRegistered)
{
    service->registerAll();
    EXPECT_TRUE(isReleased());
    EXPECT_EQ(registrar->registerCalls, 0);
    EXPECT_EQ(service->status(), Status{});
    EXPECT_TRUE(published.empty());
}

TEST_F(HotkeyServiceTest, RegistersTheStoredChordsUnderTheirIds)
{
    installAllActions();
    service->registerAll();
    EXPECT_TRUE(registrar->handlerInstalled);
    EXPECT_EQ(registrar->registered,
              (std::map<quint32, Shortcut>{{1, {39, 256}}, {2, {49, 6144}}, {3, {19, 768}}}));
    EXPECT_EQ(service->status(), Status{});
}

TEST_F(HotkeyServiceTest, SuspensionIsCountedAndASettingsChangeAlwaysRegistersAgain)
{
    installAllActions();
    service->registerAll();
    ASSERT_TRUE(isActive());

    // start, start, end: still suspended.
    Q_EMIT store.recordingStarted();
    EXPECT_TRUE(isReleased());
    Q_EMIT store.recordingStarted();
    Q_EMIT store.recordingEnded();
    EXPECT_TRUE(isReleased());
    EXPECT_TRUE(service->isSuspended());
    // A registration attempt while suspended does nothing.
    service->registerAll();
    EXPECT_TRUE(isReleased());
    // end: active again.
    Q_EMIT store.recordingEnded();
    EXPECT_TRUE(isActive());
    // An extra end changes nothing: no new registration pass.
    const int calls = registrar->registerCalls;
    Q_EMIT store.recordingEnded();
    EXPECT_TRUE(isActive());
    EXPECT_EQ(registrar->registerCalls, calls);

    // A shortcut committed while a recording still runs is registered at once, and the
    // recording's later end finds nothing to resume.
    Q_EMIT store.recordingStarted();
    store.setShortcut(RegisteredHotkey::assistant, Shortcut{40, CarbonModifier::control});
    EXPECT_FALSE(service->isSuspended());
    EXPECT_TRUE(isActive());
    EXPECT_EQ(registrar->registered.at(1), (Shortcut{40, CarbonModifier::control}));
    const int afterChange = registrar->registerCalls;
    Q_EMIT store.recordingEnded();
    EXPECT_TRUE(isActive());
    EXPECT_EQ(registrar->registerCalls, afterChange);

    // Changing only the modifiers of one shortcut registers all three again.
    store.setShortcut(RegisteredHotkey::screenshot, Shortcut{19, CarbonModifier::command});
    EXPECT_EQ(registrar->registerCalls, afterChange + 3);
    EXPECT_EQ(registrar->registered.at(3), (Shortcut{19, CarbonModifier::command}));
}

TEST_F(HotkeyServiceTest, FailuresAreFlaggedPerKindAndPublishedOncePerChange)
{
    installAllActions();
    registrar->heldElsewhere.insert({49, 6144});
    service->registerAll();
    EXPECT_EQ(service->status(), (Status{false, true, false}));
    EXPECT_EQ(registrar->registered.size(), 2u);
    ASSERT_EQ(published.size(), 1u);

    // The same result again publishes nothing.
    service->registerAll();
    EXPECT_EQ(published.size(), 1u);
    // Suspension keeps the last status.
    Q_EMIT store.recordingStarted();
    EXPECT_EQ(service->status(), (Status{false, true, false}));

    // The same chord for two kinds: the later kind is the one flagged.
    registrar->heldElsewhere.clear();
    store.setShortcut(RegisteredHotkey::screenshot, store.shortcut(RegisteredHotkey::assistant));
    EXPECT_EQ(service->status(), (Status{false, false, true}));
    EXPECT_EQ(registrar->registered.count(1), 1u);

    // An unset shortcut is neither registered nor flagged; a kind without an action neither.
    store.setShortcut(RegisteredHotkey::screenshot, Shortcut{});
    service->setCallback(RegisteredHotkey::dictation, nullptr);
    service->registerAll();
    EXPECT_EQ(service->status(), Status{});
    EXPECT_EQ(registrar->registered.size(), 1u);
}

TEST_F(HotkeyServiceTest, AFailedHandlerFlagsEveryKindWithAnActionAndAKey)
{
    registrar->failInstall = true;
    store.setShortcut(RegisteredHotkey::dictation, Shortcut{});
    service->setCallback(RegisteredHotkey::assistant, [] {});
    service->setCallback(RegisteredHotkey::dictation, [] {});
    service->registerAll();
    EXPECT_EQ(registrar->registerCalls, 0);
    EXPECT_EQ(service->status(), (Status{true, false, false}));
}

TEST_F(HotkeyServiceTest, APressRunsItsActionOnALaterTurnOfTheEventLoop)
{
    installAllActions();
    service->registerAll();

    registrar->press(2);
    EXPECT_TRUE(fired.empty()) << "the action ran inside the key handler";
    ASSERT_TRUE(waitUntil([&] { return fired[RegisteredHotkey::dictation] == 1; }));

    // Unknown ids are ignored.
    registrar->press(0);
    registrar->press(4);
    // A press handled just before a suspension still runs its action.
    registrar->press(1);
    Q_EMIT store.recordingStarted();
    ASSERT_TRUE(waitUntil([&] { return fired[RegisteredHotkey::assistant] == 1; }));
    spinEventLoop(50ms);
    EXPECT_EQ(fired[RegisteredHotkey::dictation], 1);
    EXPECT_EQ(fired[RegisteredHotkey::screenshot], 0);
}
