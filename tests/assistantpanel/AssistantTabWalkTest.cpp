// The assistant panel with the keyboard alone: Tab goes round every control the panel shows in
// each of its phases, each stop shows its focus under a light desktop theme and a dark one and
// reads by a name, and the arrows never leave the focus where nothing shows it.
#include "tests/assistantpanel/PanelFixture.h"

#include "app/assistant/AssistantCommandRow.h"
#include "tests/support/ButtonKeys.h"
#include "tests/support/TabWalk.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QTest>

#include <optional>

namespace kestrelink::test {
namespace {

using PhaseKind = AssistantSession::Phase::Kind;

class AssistantTabWalkTest : public PanelFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        theme.emplace(GetParam());
    }
    void TearDown() override
    {
        PanelFixture::TearDown();
        theme.reset();
    }

    std::optional<DesktopTheme> theme;
};

// Each state of the panel that shows other controls, from the field where the panel starts.
TEST_P(AssistantTabWalkTest, EveryStopOfEveryPhaseShowsItsFocusAndHasAName)
{
    struct Row {
        const char* name;
        bool needsAccessibility;
        // Brings the panel into the state; the focus then goes back to the field.
        std::function<void()> reach;
        // The controls Tab has to reach in it.
        std::vector<const char*> reached;
    };
    const Row rows[] = {
        {"composing", false, [] {},
         {"modelMenu", "translateMenu", "closeButton", "instructionField", "dictationButton", "statusButton"}},
        {"composing without the accessibility bus", true, [] {},
         {"modelMenu", "translateMenu", "closeButton", "instructionField", "dictationButton", "statusButton"}},
        {"an instruction typed", false,
         [this] { view->setInstruction(QStringLiteral("shorter")); },
         {"instructionField", "dictationButton", "sendButton", "statusButton"}},
        {"an answer",
         false,
         [this] {
             view->setInstruction(QStringLiteral("shorter"));
             view->submitInstruction();
             answer(QStringLiteral("Shorter."));
         },
         {"modelMenu", "translateMenu", "editButton", "regenerateButton", "copyButton", "insertButton", "statusButton"}},
        {"the answer in its editor",
         false,
         [this] {
             view->setInstruction(QStringLiteral("shorter"));
             view->submitInstruction();
             answer(QStringLiteral("Shorter."));
             view->beginEditing();
         },
         {"resultEditor", "editDoneButton", "editCancelButton", "copyButton", "insertButton"}},
        {"a provider's failure",
         false,
         [this] {
             view->setInstruction(QStringLiteral("shorter"));
             view->submitInstruction();
             streams.last().fail(AIServiceError::serverError(503));
             ASSERT_TRUE(waitUntil([&] { return session->phase().kind == PhaseKind::error; }));
         },
         {"retryButton", "instructionField", "modelMenu"}},
        {"a key's failure", false,
         [this] { session->fail(QStringLiteral("The API key was rejected."), true); },
         {"errorSettingsButton", "statusButton"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        open({.needsAccessibility = row.needsAccessibility, .quickActions = 4});
        row.reach();
        // The phase's area has faded in.
        ASSERT_TRUE(waitUntil([this] {
            for (const char* name : {"resultBox", "errorBox", "transcribingBox"}) {
                if (part<QWidget>(name)->graphicsEffect())
                    return false;
            }
            return true;
        }));
        field()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return field()->hasFocus(); }));

        const TabPass pass = walkTabStops();
        for (const std::string& failure : stopsThatFail(pass))
            ADD_FAILURE() << failure;
        QStringList visited;
        for (const TabStop& stop : pass.stops) {
            if (stop.widget)
                visited << stop.widget->objectName();
        }
        for (const char* name : row.reached)
            EXPECT_TRUE(visited.contains(QString::fromLatin1(name))) << name << " is never reached with Tab";
        TearDown();
        theme.emplace(GetParam());
        streams = {};
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopThemes, AssistantTabWalkTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Dark" : "Light");
                         });

class AssistantArrowsTest : public PanelFixture {};

// The controls Tab reaches read by what they are and what they do, and the arrows among the
// quick actions stay on a control that shows it has the focus: Left and Right do not leave the
// list for the panel, where nothing is drawn, and Up from the first action is the field again.
TEST_F(AssistantArrowsTest, TheHeaderIsNamedAndTheArrowsStayOnWhatShowsTheFocus)
{
    open({.quickActions = 3});
    const struct {
        const char* part;
        const char* name;
    } named[] = {
        {"modelMenu", "Assistant model"},
        {"translateMenu", "Translate"},
        {"statusButton", "Settings"},
        {"instructionField", "Instruction"},
        {"dictationButton", "Start dictation"},
    };
    for (const auto& expected : named) {
        SCOPED_TRACE(expected.part);
        QWidget* control = part<QWidget>(expected.part);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << "Tab never reaches it";
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromLatin1(expected.name));
    }

    const QList<AssistantCommandRow*> actions =
        part<QWidget>("quickActionList")->findChildren<AssistantCommandRow*>();
    ASSERT_EQ(actions.size(), 3);
    QWidget* const instruction = field();
    const struct {
        Qt::Key key;
        QWidget* focused;
    } moves[] = {
        {Qt::Key_Down, actions[0]}, {Qt::Key_Right, actions[0]}, {Qt::Key_Left, actions[0]},
        {Qt::Key_Down, actions[1]}, {Qt::Key_Right, actions[1]}, {Qt::Key_Up, actions[0]},
        {Qt::Key_Left, actions[0]}, {Qt::Key_Up, instruction},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(QKeySequence(move.key).toString().toStdString());
        QTest::keyClick(QApplication::focusWidget(), move.key);
        EXPECT_EQ(QApplication::focusWidget(), move.focused) << "the focus is on " << nameOf(QApplication::focusWidget());
    }
}

} // namespace
} // namespace kestrelink::test
