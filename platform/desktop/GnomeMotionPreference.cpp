/*
 * Looks up one boolean GSettings key at construction, keeps the settings object for its lifetime
 * and inverts the key's value on each question. A failed lookup leaves m_settings null, which
 * reducesMotion answers with false.
 */
#include "platform/desktop/GnomeMotionPreference.h"

#include <gio/gio.h>

namespace kestrelink::platform {

GnomeMotionPreference::GnomeMotionPreference(const QString& schema, const QString& key)
    : m_key(key.toUtf8())
{
    // g_settings_new aborts the process on an unknown schema or key, so both are looked up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return;
    const QByteArray schemaId = schema.toUtf8();
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schemaId.constData(), TRUE);
    if (!found)
        return;
    if (g_settings_schema_has_key(found, m_key.constData()))
        m_settings = g_settings_new_full(found, nullptr, nullptr);
    // The settings object holds its own reference to the schema, so the one from the lookup is
    // dropped either way.
    g_settings_schema_unref(found);
}

GnomeMotionPreference::~GnomeMotionPreference()
{
    if (m_settings)
        g_object_unref(m_settings);
}

bool GnomeMotionPreference::reducesMotion() const
{
    if (!m_settings)
        return false;
    return !g_settings_get_boolean(m_settings, m_key.constData());
}

} // namespace kestrelink::platform
