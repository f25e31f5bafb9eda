#include "app/settings/ActionRowView.h"
#include "app/ui/QuickActionChip.h"
#include "core/common/NotificationCenter.h"
#include "core/common/UuidText.h"
#include "core/settings/QuickActionEditorModel.h"
#include "core/settings/QuickActionsPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

QuickAction action(const QString& name, const ButtonColor& color = ButtonColor::defaultPreset())
{
    return {QUuid::createUuid(), name, QStringLiteral("star"), name + QStringLiteral(" it"), color};
}

QStringList names(const QList<QuickAction>& actions)
{
    QStringList result;
    for (const QuickAction& each : actions)
        result << each.name;
    return result;
}

QList<QUuid> ids(const QList<QuickAction>& actions)
{
    QList<QUuid> result;
    for (const QuickAction& each : actions)
        result << each.id;
    return result;
}

} // namespace

// ---- reordering

TEST(MoveActionTest, TheDroppedActionTakesTheTargetsPlaceAndBadDropsAreRefused)
{
    const QList<QuickAction> list{action(QStringLiteral("A")), action(QStringLiteral("B")),
                                  action(QStringLiteral("C")), action(QStringLiteral("D"))};
    const auto id = [&list](int i) { return uuidText(list[i].id); };
    const struct {
        const char* what;
        QStringList items;
        int target;
        std::optional<QStringList> order;
    } cases[] = {
        {"down: A onto C", {id(0)}, 2, QStringList{"B", "C", "A", "D"}},
        {"up: D onto B", {id(3)}, 1, QStringList{"A", "D", "B", "C"}},
        {"a lower-case id", {id(0).toLower()}, 2, QStringList{"B", "C", "A", "D"}},
        {"only the first item counts", {id(1), id(0)}, 3, QStringList{"A", "C", "D", "B"}},
        {"a row on itself", {id(2)}, 2, std::nullopt},
        {"text that is not an id", {QStringLiteral("Rephrase")}, 0, std::nullopt},
        {"an id in braces", {QLatin1Char('{') + id(0) + QLatin1Char('}')}, 2, std::nullopt},
        {"an id not in the list", {uuidText(QUuid::createUuid())}, 0, std::nullopt},
        {"no item", {}, 1, std::nullopt},
        {"an empty item", {QString()}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto moved = moveAction(list, c.items, list[c.target].id);
        ASSERT_EQ(moved.has_value(), c.order.has_value());
        if (moved)
            EXPECT_EQ(names(*moved), *c.order);
    }
    EXPECT_FALSE(moveAction(list, {id(0)}, QUuid::createUuid())) << "a target that left the list";
}

// ---- the list page

namespace {

class QuickActionsPaneModelTest : public XdgTest {
protected:
    QuickActionsPaneModelTest() { settings.setQuickActions(list); }

    // What a fresh start reads back from the stored settings.
    QList<QuickAction> stored()
    {
        UserDefaults reread{QStringLiteral("quick-actions-test")};
        NotificationCenter center;
        return SettingsManager(reread, center).quickActions();
    }

    const QList<QuickAction> list{action(QStringLiteral("A")), action(QStringLiteral("B")),
                                  action(QStringLiteral("C"))};
    UserDefaults defaults{QStringLiteral("quick-actions-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    QuickActionsPaneModel model{settings};
};

} // namespace

TEST_F(QuickActionsPaneModelTest, SavingAppendsANewActionAndReplacesAnEditedOneInPlace)
{
    QSignalSpy editorChanges(&model, &QuickActionsPaneModel::editorChanged);
    model.beginNewAction();
    ASSERT_TRUE(model.editor());
    EXPECT_FALSE(model.editor()->action);
    const QuickAction added = action(QStringLiteral("New"));
    model.saveFromEditor(added);
    EXPECT_FALSE(model.editor()) << "saving closes the sheet";
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"A", "B", "C", "New"}));

    model.beginEditing(list[1]);
    const QUuid firstOpening = model.editor()->id;
    model.beginEditing(list[1]);
    EXPECT_NE(model.editor()->id, firstOpening) << "every opening is a new editor";
    EXPECT_EQ(model.editor()->action, list[1]);
    QuickAction renamed = list[1];
    renamed.name = QStringLiteral("B2");
    model.saveFromEditor(renamed);
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"A", "B2", "C", "New"}));
    EXPECT_EQ(stored(), settings.quickActions());
    EXPECT_EQ(editorChanges.size(), 5);

    // The edited action left the list meanwhile (a change from elsewhere).
    model.beginEditing(list[2]);
    settings.deleteQuickAction(list[2].id);
    const QList<QuickAction> before = settings.quickActions();
    QuickAction late = list[2];
    late.name = QStringLiteral("C2");
    model.saveFromEditor(late);
    EXPECT_FALSE(model.editor()) << "the sheet still closes";
    EXPECT_EQ(settings.quickActions(), before);

    model.beginNewAction();
    model.closeEditor();
    EXPECT_FALSE(model.editor());
    EXPECT_EQ(settings.quickActions(), before) << "cancelling stores nothing";
}

TEST_F(QuickActionsPaneModelTest, MovesDeletesAndResetsGoStraightToTheSettings)
{
    QSignalSpy listChanges(&model, &QuickActionsPaneModel::actionsChanged);
    EXPECT_FALSE(model.moveAction({uuidText(list[0].id)}, list[0].id));
    EXPECT_FALSE(model.moveAction({QStringLiteral("not an id")}, list[1].id));
    EXPECT_EQ(listChanges.size(), 0) << "a refused drop changes nothing";

    EXPECT_TRUE(model.moveAction({uuidText(list[0].id)}, list[2].id));
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(names(stored()), (QStringList{"B", "C", "A"}));

    model.deleteAction(list[2]);
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"B", "A"}));
    EXPECT_EQ(listChanges.size(), 2);

    model.resetToDefaults();
    const QList<QUuid> firstReset = ids(settings.quickActions());
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"Rephrase", "Fix Grammar", "Shorter", "Formal"}));
    settings.addQuickAction(action(QStringLiteral("Extra")));
    model.resetToDefaults();
    EXPECT_EQ(ids(settings.quickActions()), firstReset) << "the same four ids within one run";
    EXPECT_EQ(ids(stored()), firstReset);
}

// ---- the editor's form

TEST(QuickActionEditorModelTest, ANewActionStartsEmptyAndAnEditStartsFromTheAction)
{
    const QuickActionEditorModel fresh(std::nullopt);
    EXPECT_EQ(fresh.title(), QStringLiteral("New Button"));
    EXPECT_EQ(fresh.name(), QString());
    EXPECT_EQ(fresh.prompt(), QString());
    EXPECT_EQ(fresh.icon(), QStringLiteral("sparkles"));
    EXPECT_EQ(fresh.selectedIconIndex(), 0);
    EXPECT_EQ(fresh.selectedColor(), ButtonColor::defaultPreset());
    EXPECT_EQ(fresh.selectedPresetIndex(), 0);
    EXPECT_FALSE(fresh.canSave());
    EXPECT_EQ(fresh.previewLabel(), QStringLiteral("Button"));

    const QuickAction stored(QUuid::createUuid(), QStringLiteral("Shorter"), QStringLiteral("star"),
                             QStringLiteral("Make it short"), ButtonColor::tealPreset());
    QuickActionEditorModel edit(stored);
    EXPECT_EQ(edit.title(), QStringLiteral("Edit Button"));
    EXPECT_EQ(edit.selectedIconIndex(), QuickAction::iconChoices().indexOf(QStringLiteral("star")));
    EXPECT_EQ(edit.selectedPresetIndex(), 8);
    const QString sample = QStringLiteral("hey can you send me the updated version this afternoon thanks");
    EXPECT_EQ(edit.sampleText(), sample);
    edit.setSampleText(QStringLiteral("something else"));
    EXPECT_EQ(QuickActionEditorModel(stored).sampleText(), sample) << "every opening starts from the sample";

    const auto saved = edit.finishedAction();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, stored) << "an untouched edit gives back the action, id included";
    QuickActionEditorModel added(std::nullopt);
    added.setName(QStringLiteral("N"));
    added.setPrompt(QStringLiteral("P"));
    const auto created = added.finishedAction();
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->id.isNull());
    EXPECT_NE(created->id, stored.id);
}

TEST(QuickActionEditorModelTest, SaveAndTestNeedTextBeyondWhiteSpace)
{
    const QString sample = QuickActionEditorModel::initialSampleText();
    const struct {
        QString name, prompt, sample;
        bool canSave, canTest;
    } cases[] = {
        {"", "", sample, false, false},
        {"Name", "Fix it", sample, true, true},
        {"   ", "Fix it", sample, false, true},
        {"Name", " \n\t\n ", sample, false, false},
        {"Name", "Fix it", "  \n ", true, false},
        {"Name", "Fix it", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("name '" + c.name + "' prompt '" + c.prompt + "' sample '" + c.sample + "'").toStdString());
        QuickActionEditorModel model(std::nullopt);
        model.setName(c.name);
        model.setPrompt(c.prompt);
        model.setSampleText(c.sample);
        EXPECT_EQ(model.canSave(), c.canSave);
        EXPECT_EQ(model.finishedAction().has_value(), c.canSave);
        EXPECT_EQ(model.hasTestInput(), c.canTest);
    }
}

TEST(QuickActionEditorModelTest, SavingTrimsNameAndInstructionsAndKeepsIconAndColourAsChosen)
{
    // Neither the icon nor the colour is one the editor offers as such.
    const ButtonColor oddBlue{QStringLiteral("Blue"), 1, 2, 3};
    const QuickAction stored(QUuid::createUuid(), QStringLiteral("Old"), QStringLiteral("scissors"),
                             QStringLiteral("Old prompt"), oddBlue);
    QuickActionEditorModel model(stored);
    EXPECT_EQ(model.selectedIconIndex(), std::nullopt) << "no cell selected for an icon not offered";
    EXPECT_EQ(model.selectedPresetIndex(), 2) << "selected by name";

    model.setName(QStringLiteral("  Shorter \t"));
    model.setPrompt(QStringLiteral("\n\n  First line\n\nSecond line  \n\n"));
    EXPECT_EQ(model.previewLabel(), QStringLiteral("  Shorter \t")) << "the preview shows the name as typed";
    const auto saved = model.finishedAction();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, stored.id);
    EXPECT_EQ(saved->name, QStringLiteral("Shorter"));
    EXPECT_EQ(saved->prompt, QStringLiteral("First line\n\nSecond line"));
    EXPECT_EQ(saved->icon, QStringLiteral("scissors"));
    EXPECT_EQ(saved->buttonColor, oddBlue) << "the stored values stay";

    model.setName(QStringLiteral(" "));
    EXPECT_EQ(model.previewLabel(), QStringLiteral(" "));
    model.setName(QString());
    EXPECT_EQ(model.previewLabel(), QStringLiteral("Button"));

    for (const QString& name : {QStringLiteral("blue"), QStringLiteral("Mauve")}) {
        model.setSelectedColor({name, 59, 130, 246});
        EXPECT_EQ(model.selectedPresetIndex(), std::nullopt) << name.toStdString();
    }
    model.setSelectedColor(ButtonColor::pinkPreset());
    model.setIcon(QStringLiteral("globe"));
    model.setName(QStringLiteral("N"));
    EXPECT_EQ(model.finishedAction()->buttonColor, ButtonColor::pinkPreset());
    EXPECT_EQ(model.selectedIconIndex(), QuickAction::iconChoices().indexOf(QStringLiteral("globe")));
}

TEST(QuickActionEditorModelTest, OnlyInstructionsAndSampleInvalidateATestAnswer)
{
    QuickActionEditorModel model(std::nullopt);
    QSignalSpy edited(&model, &QuickActionEditorModel::testInputEdited);
    model.setName(QStringLiteral("Name"));
    model.setIcon(QStringLiteral("bolt"));
    model.setSelectedColor(ButtonColor::redPreset());
    EXPECT_EQ(edited.size(), 0);
    model.setPrompt(QStringLiteral("P"));
    model.setPrompt(QStringLiteral("P"));
    model.setSampleText(QStringLiteral("S"));
    EXPECT_EQ(edited.size(), 2) << "once per real change";
}

// ---- looks

TEST(QuickActionLookTest, TheNameDefaultAloneDecidesTheNeutralLook)
{
    const ButtonColor neutral = ButtonColor::defaultPreset();
    const struct {
        ButtonColor color;
        bool neutral;
    } cases[] = {
        {{QStringLiteral("Default"), 255, 0, 0}, true},
        {{QStringLiteral("default"), 128, 128, 128}, false},
        {{QStringLiteral("Blue"), 128, 128, 128}, false},
        {ButtonColor::bluePreset(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color.name.toStdString());
        for (const bool hovered : {false, true}) {
            const QuickActionChip::Look chip = QuickActionChip::look(c.color, hovered);
            const ActionRowView::Look row = ActionRowView::look(c.color, hovered);
            EXPECT_EQ(chip == QuickActionChip::look(neutral, hovered), c.neutral);
            EXPECT_EQ(row.dot.has_value(), !c.neutral) << "a dot only for a tinted action";
            EXPECT_EQ(chip.shadow.alpha() > 0, !c.neutral && hovered) << "only a tinted chip glows, when hovered";
            if (!c.neutral) {
                EXPECT_EQ(chip.text.rgb(), QColor(int(c.color.red), int(c.color.green), int(c.color.blue)).rgb());
                EXPECT_EQ(row.iconSymbol.rgb(), chip.text.rgb());
            }
        }
    }
    EXPECT_EQ(QuickActionChip::scale(true, true), 0.96) << "pressing wins over hovering";
    EXPECT_EQ(QuickActionChip::scale(true, false), 1.03);
}
