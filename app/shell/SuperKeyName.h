#pragma once

#include <QTranslator>

namespace kestrelink {

// Qt names the logo key "Meta" wherever it writes a shortcut for people (the shortcut
// column of the tray menu, tooltips); the rest of the program and the desktop call it
// "Super". Installed on the application once, this gives Qt's shortcut texts the same name.
class SuperKeyName final : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};

} // namespace kestrelink
