#pragma once

#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QString>

#include <optional>
#include <utility>

namespace kestrelink {

// An optional text in a pointer's room. std::optional<QString> reserves a whole QString and a
// flag in every copy; where each of thousands of records holds several such members, most of
// them without a value, that room is most of the record. Here the text lies in one block that
// every copy shares: copies cost what a QString's do, and copies of one value compare at once.
// Read like std::optional<QString>; the text is never changed in place, only replaced.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}
    OptionalText(QString text) : m_box(new Box(std::move(text))) {}
    OptionalText(const std::optional<QString>& text)
    {
        if (text)
            m_box = new Box(*text);
    }
    OptionalText(std::optional<QString>&& text)
    {
        if (text)
            m_box = new Box(std::move(*text));
    }

    OptionalText& operator=(std::nullopt_t)
    {
        m_box.reset();
        return *this;
    }

    bool has_value() const { return bool(m_box); }
    explicit operator bool() const { return bool(m_box); }
    const QString& operator*() const { return m_box->text; }
    const QString* operator->() const { return &m_box->text; }
    const QString& value() const
    {
        if (!m_box)
            throw std::bad_optional_access();
        return m_box->text;
    }
    QString value_or(const QString& fallback) const { return m_box ? m_box->text : fallback; }
    void reset() { m_box.reset(); }

    // For whatever takes a std::optional<QString>.
    operator std::optional<QString>() const { return m_box ? std::optional<QString>(m_box->text) : std::nullopt; }
    std::optional<QString> toOptional() const { return *this; }

    friend bool operator==(const OptionalText& a, const OptionalText& b)
    {
        return a.m_box == b.m_box || (a.m_box && b.m_box && a.m_box->text == b.m_box->text);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.m_box; }
    friend bool operator==(const OptionalText& a, const QString& b) { return a.m_box && a.m_box->text == b; }
    friend bool operator==(const OptionalText& a, const std::optional<QString>& b)
    {
        return b ? a == *b : !a.m_box;
    }

private:
    struct Box : QSharedData {
        explicit Box(QString text) : text(std::move(text)) {}
        const QString text;
    };
    QExplicitlySharedDataPointer<Box> m_box;
};

} // namespace kestrelink

Q_DECLARE_TYPEINFO(kestrelink::OptionalText, Q_RELOCATABLE_TYPE);
