#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// The colours an estimate table is drawn in: editable cells and their text,
// totals, resource and section headers and further numbered colours. Six of
// them are kept in "colors.ini" in the current directory.
class SmetTableColors
{
public:
    static SmetTableColors& instance();

    // An invalid colour for an id with no entry.
    QColor color(int id) const;

    // Writes the six named colours; an invalid colour is written as black.
    void save() const;
    // Replaces every colour by the six named ones read back; a missing key or
    // a text that is no colour name gives an invalid colour.
    void load();

private:
    SmetTableColors();

    QMap<int, QColor> m_colors;
    QList<QPair<QString, int>> m_namedKeys;
};
