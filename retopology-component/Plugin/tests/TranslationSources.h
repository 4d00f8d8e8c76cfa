// The source texts of a Qt translation file (.ts) of the panel's context, as the file holds them.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace retopologytest {

inline QStringList TranslationSources(const QString& tsFile, const QString& context = "RetopologyComponentRollout")
{
    QStringList sources;
    QFile file(tsFile);
    if (!file.open(QIODevice::ReadOnly))
        return sources;
    QXmlStreamReader xml(&file);
    QString current;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            current = xml.readElementText();
        else if (xml.name() == QLatin1String("source") && current == context)
            sources << xml.readElementText();
    }
    return xml.hasError() ? QStringList() : sources;
}

} // namespace retopologytest
