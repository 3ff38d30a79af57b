#include "app/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QString>

namespace {
// The profile's application name: the running executable's file name without its extension,
// so a copy run under another name keeps its own settings.
QString ProfileName()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return name.isEmpty() ? QStringLiteral("ferrow") : name;
}

QString KeyPath(const char* key)
{
    return QString::fromLatin1(kSettingsSection) + QLatin1Char('/') + QString::fromLatin1(key);
}
}  // namespace

int GetProfileInt(const char* key, int def)
{
    QSettings settings(QStringLiteral("Orvane"), ProfileName());
    const QVariant value = settings.value(KeyPath(key));
    if (!value.isValid())
        return def;
    bool ok = false;
    const int n = value.toString().trimmed().toInt(&ok);
    return ok ? n : def;
}

void WriteProfileInt(const char* key, int value)
{
    QSettings settings(QStringLiteral("Orvane"), ProfileName());
    // Held as an int, the value goes into the registry as a REG_DWORD on Windows (a text would
    // make a REG_SZ); GetProfileInt reads either.
    settings.setValue(KeyPath(key), QVariant(value));
}

std::string GetProfileString(const char* key, const std::string& def)
{
    QSettings settings(QStringLiteral("Orvane"), ProfileName());
    const QVariant value = settings.value(KeyPath(key));
    return value.isValid() ? value.toString().toStdString() : def;
}

void WriteProfileString(const char* key, const std::string& value)
{
    QSettings settings(QStringLiteral("Orvane"), ProfileName());
    settings.setValue(KeyPath(key), QString::fromStdString(value));
}
