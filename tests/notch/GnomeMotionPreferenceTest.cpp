/*
 * Checks that the preference is the inverse of the desktop's enable-animations key, that a later
 * change of the key shows up in an existing object, and that an absent schema or key reads as full
 * motion. The tests write through a second GSettings object, which reaches the preference because
 * both use the same in-memory backend.
 */
#include "platform/desktop/GnomeMotionPreference.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

using kestrelink::platform::GnomeMotionPreference;

namespace {

// GSettings keeps its values in memory for this process only, so the test never touches the
// desktop's own settings.
class GnomeMotionPreferenceTest : public ::testing::Test {
protected:
    // Has to run before the first GSettings object exists, because GIO chooses its default backend
    // once per process.
    static void SetUpTestSuite() { setenv("GSETTINGS_BACKEND", "memory", 1); }
};

bool schemaInstalled()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
               : nullptr;
    if (schema)
        g_settings_schema_unref(schema);
    return schema != nullptr;
}

} // namespace

TEST_F(GnomeMotionPreferenceTest, FollowsTheDesktopAnimationSetting)
{
    // Stops the test here, since g_settings_new() below would abort the whole process on a missing
    // schema.
    ASSERT_TRUE(schemaInstalled()) << "gsettings-desktop-schemas is missing";
    GnomeMotionPreference preference;
    ASSERT_TRUE(preference.isAvailable());

    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(desktop, "enable-animations", FALSE);
    EXPECT_TRUE(preference.reducesMotion());
    g_settings_set_boolean(desktop, "enable-animations", TRUE);
    EXPECT_FALSE(preference.reducesMotion());
    g_object_unref(desktop);
}

TEST_F(GnomeMotionPreferenceTest, MissingSchemaOrKeyMeansFullMotion)
{
    const GnomeMotionPreference noSchema(QStringLiteral("com.kestrelink.no-such-schema"));
    EXPECT_FALSE(noSchema.isAvailable());
    EXPECT_FALSE(noSchema.reducesMotion());
    const GnomeMotionPreference noKey(QStringLiteral("org.gnome.desktop.interface"),
                                      QStringLiteral("no-such-key"));
    EXPECT_FALSE(noKey.isAvailable());
    EXPECT_FALSE(noKey.reducesMotion());
}
