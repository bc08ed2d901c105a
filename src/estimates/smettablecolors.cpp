/*
 * Keeps one table for the whole process from colour number to colour, filled with built-in values
 * when it is first asked for. Six of the numbers also have a text key, and this list of pairs
 * drives both save() and load(), so the two agree on what is stored. The built-in colours stand
 * until load() is called, as the constructor does not read the settings file.
 */
#include "estimates/smettablecolors.h"

#include <QSettings>

namespace {

const QString kFileName = QStringLiteral("colors.ini");

} // namespace

SmetTableColors& SmetTableColors::instance()
{
    static SmetTableColors colors;
    return colors;
}

SmetTableColors::SmetTableColors()
{
    // Number 6 has no entry, so color(6) gives an invalid colour.
    m_colors = {
        {0, QColor(255, 255, 255)},  {1, QColor(255, 255, 255)},  {2, QColor(151, 185, 219)},
        {3, QColor(255, 255, 255)},  {4, QColor(255, 255, 255)},  {5, QColor(255, 0, 0)},
        {7, QColor(208, 240, 192)},  {8, QColor(30, 144, 255)},   {9, QColor(240, 120, 64)},
        {10, QColor(255, 0, 0)},     {11, QColor(235, 248, 235)}, {12, QColor(1, 56, 111)},
        {13, QColor(230, 229, 229)}, {14, QColor(230, 230, 239)}, {15, QColor(230, 230, 230)},
        {16, QColor(200, 200, 200)}, {17, QColor(245, 245, 245)}, {18, QColor(199, 223, 241)},
        {19, QColor(182, 202, 222)}, {20, QColor(151, 185, 219)}, {21, QColor(74, 118, 163)},
        {22, QColor(24, 63, 102)},   {23, QColor(184, 205, 225)},
    };
    // Each number must be a key of m_colors: "ItogoCellColor" stands for 2, so the built-in (151,
    // 185, 219) is saved as "#97b9db".
    m_namedKeys = {
        {QStringLiteral("EditableCellColor"), 1},     {QStringLiteral("ItogoCellColor"), 2},
        {QStringLiteral("ResourceHeaderColor"), 3},   {QStringLiteral("RazdelHeaderColor"), 4},
        {QStringLiteral("RascWithUidonResColor"), 5}, {QStringLiteral("EditableCellTextColor"), 12},
    };
}

QColor SmetTableColors::color(int id) const
{
    return m_colors.value(id);
}

void SmetTableColors::save() const
{
    QSettings settings(kFileName, QSettings::IniFormat);
    for (const auto& key : m_namedKeys)
        settings.setValue(key.first, m_colors.value(key.second).name());
}

void SmetTableColors::load()
{
    m_colors.clear();
    QSettings settings(kFileName, QSettings::IniFormat);
    for (const auto& key : m_namedKeys)
        m_colors.insert(key.second, QColor(settings.value(key.first).toString()));
}
