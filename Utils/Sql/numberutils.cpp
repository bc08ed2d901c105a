/*
 * Turns doubles into decimal text and back, with two ways of rounding. roundTo works on the scaled
 * value and serves toString, the grouped forms and the significant digits, while roundText works
 * on the printed digits. The signed forms format the magnitude and put the minus in front, so that
 * halves mirror around zero. For decimals outside 0 to 9 roundTo returns its input, and toString
 * falls back to trimmed text.
 */
#include "Utils/Sql/numberutils.h"

#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace NumberUtils {

namespace {

// Indexed by the number of decimals; inRange must allow exactly the indexes this table has.
const double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0,
                               1000000.0, 10000000.0, 100000000.0, 1000000000.0};

const QChar kNoBreakSpace(0x00A0);
const double kSignEpsilon = 0.000000000001;

bool inRange(int decimals)
{
    return decimals >= 0 && decimals <= 9;
}

const QLocale& russianLocale()
{
    static const QLocale locale(QLocale::Russian, QLocale::AnyCountry);
    return locale;
}

QString zeros(int count)
{
    return QString(qMax(count, 0), QLatin1Char('0'));
}

// Adds one unit at the last digit of a number text, carrying to the left.
void incrementLastDigit(QString& text)
{
    for (int i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.'))
            continue;
        if (!c.isDigit())
            break;
        if (c != QLatin1Char('9')) {
            text[i] = QChar(c.unicode() + 1);
            return;
        }
        text[i] = QLatin1Char('0');
    }
    // Every digit was a 9: "-9.9" is "-0.0" by now and gets its new digit after the sign, giving
    // "-10.0".
    text.insert(text.startsWith(QLatin1Char('-')) ? 1 : 0, QLatin1Char('1'));
}

int integerDigits(double x, bool countUnit)
{
    const double magnitude = std::fabs(x);
    if (magnitude < 1.0)
        return countUnit ? 1 : 0;
    return QString::number(std::floor(magnitude), 'f', 0).size();
}

} // namespace

// Halves go up, towards plus infinity: with no decimals 2.5 gives 3 and -2.5 gives -2. NaN fails
// the range comparison too and comes back unchanged, before any conversion to an integer.
double roundTo(double x, int decimals)
{
    if (!inRange(decimals))
        return x;
    const double p = kPowersOfTen[decimals];
    const double y = x * p;
    // Beyond 2^63 the integer step has no room, and such values carry no
    // decimals worth rounding anyway.
    if (!(std::fabs(y) < 9223372036854775808.0))
        return x;
    qint64 r;
    if (y >= 0) {
        r = qint64(y + 0.5);
    } else {
        // The cast cuts towards zero, so k is a whole number below y and the rest is positive: for
        // y = -2.5, k is -3, the rest with its half is 1.0, and r is -2.
        const qint64 k = qint64(y - 1);
        r = k + qint64(y - double(k) + 0.5);
    }
    return double(r) / p;
}

QString toString(double x, int decimals)
{
    if (!inRange(decimals))
        return trimmedString(x, 0);
    return QString::number(roundTo(x, decimals), 'f', decimals);
}

QString trimmedString(double x, int minDecimals)
{
    minDecimals = qBound(0, minDecimals, 9);
    if (x == 0.0)
        return minDecimals > 0 ? QStringLiteral("0.") + zeros(minDecimals) : QStringLiteral("0");
    if (minDecimals == 0 && std::fabs(x) < 0.000000001)
        return QStringLiteral("0");
    QString t = QString::number(x, 'f', 9);
    if (minDecimals == 9)
        return t;
    // At least minDecimals digits stay: with 0, "2.500000000" becomes "2.5", and "3.000000000"
    // loses all nine zeros and then its point.
    const int maxDrop = 9 - minDecimals;
    int dropped = 0;
    while (dropped < maxDrop && t.endsWith(QLatin1Char('0'))) {
        t.chop(1);
        ++dropped;
    }
    if (minDecimals == 0 && dropped == 9)
        t.chop(1);
    return t;
}

QString variantToString(const QVariant& value)
{
    return trimmedString(value.toDouble(), 0);
}

QString floatingText(double x)
{
    return QString::number(x, 'g', 16);
}

double parseDouble(const QString& text, bool* ok)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return parseDoubleKeepComma(t, ok);
}

QString formatGrouped(double x, int decimals, bool trimZeros)
{
    // Negative decimals with trimming mean as many decimals as the value needs, up to nine.
    if (decimals < 0 && trimZeros) {
        decimals = 9;
        x = roundTo(x, 9);
    } else if (inRange(decimals)) {
        x = roundTo(x, decimals);
    }
    const QLocale& locale = russianLocale();
    QString t = locale.toString(x, 'f', decimals);
    // The texts travel between programs: the separators are fixed, whatever
    // the locale data of this Qt build says.
    if (locale.groupSeparator() != kNoBreakSpace)
        t.replace(locale.groupSeparator(), kNoBreakSpace);
    t.replace(locale.decimalPoint(), QLatin1Char('.'));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    // The parameter hides the function of the same name, hence the qualified call.
    if (trimZeros)
        NumberUtils::trimZeros(t);
    return t;
}

QString toStringUnrounded(double x, int decimals)
{
    if (!inRange(decimals))
        return trimmedString(x, 0);
    return QString::number(x, 'f', decimals);
}

void trimZeros(QString& text)
{
    // Without a point the zeros belong to the integer, and "100" would shrink to "1".
    if (!text.contains(QLatin1Char('.')) || text.startsWith(QLatin1Char('.')))
        return;
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
}

// Fills the buffer from its end and returns the first character; the text stops at buffer + 31 and
// no terminator is written. Extra decimals are cut, not rounded: 1.25 with one decimal scales to
// 12.5, is cut to 12 and reads "1.2".
char* formatToBuffer(double x, char buffer[31], int decimals)
{
    if (!inRange(decimals))
        decimals = 0;
    const double scaled = std::fabs(x) * kPowersOfTen[decimals];
    quint64 n = scaled >= 18446744073709551615.0 ? quint64(-1) : quint64(scaled);
    char* p = buffer + 31;
    for (int i = 0; i < decimals; ++i) {
        *--p = char('0' + n % 10);
        n /= 10;
    }
    if (decimals > 0)
        *--p = '.';
    if (n == 0)
        *--p = '0';
    while (n > 0) {
        *--p = char('0' + n % 10);
        n /= 10;
    }
    if (x < 0)
        *--p = '-';
    return p;
}

QString tenthsPadded(double x)
{
    // Counts tenths in at least two digits: 0.5 gives "05" and 1.2 gives "12".
    return toString(x * 10, 0).rightJustified(2, QLatin1Char('0'));
}

QString roundText(double x, int count, int decimals)
{
    if (decimals == -1)
        return QString::number(x, 'f', count);
    if (x == 0.0 || std::fabs(x) < std::pow(10.0, -decimals))
        return count >= 1 ? QStringLiteral("0.") + zeros(count) : QStringLiteral("0");

    // The digits decide, not the binary value: 1.005 lies just below the half, but prints as
    // "1.005000000" and becomes "1.01" with two decimals.
    QString t = QString::number(x, 'f', 9);
    const int kept = qBound(0, decimals, 9);
    const int point = t.indexOf(QLatin1Char('.'));
    const bool roundUp = point + 1 + kept < t.size() && t.at(point + 1 + kept) >= QLatin1Char('5');
    t.truncate(kept > 0 ? point + 1 + kept : point);
    if (roundUp)
        incrementLastDigit(t);

    const int newPoint = t.indexOf(QLatin1Char('.'));
    if (newPoint >= 0) {
        // count is the least number of decimals kept: with 1, "2.00" becomes "2.0".
        while (t.size() - newPoint - 1 > count && t.endsWith(QLatin1Char('0')))
            t.chop(1);
    }
    if (t.endsWith(QLatin1Char('.')) || t.endsWith(QLatin1Char(',')))
        t.chop(1);
    return t;
}

double scaleToInteger(double x)
{
    // At most nine steps, so a value that never becomes whole still ends the loop: 1.25 goes
    // through 12.5 to 125.
    for (int i = 0; i < 9 && x != std::floor(x); ++i)
        x *= 10;
    return x;
}

double parseDoubleKeepComma(const QString& text, bool* ok)
{
    QString t = text;
    t.remove(kNoBreakSpace);
    t.remove(QLatin1Char(' '));
    // A comma is not converted here; it makes the reading fail, with 0 as the result.
    return t.toDouble(ok);
}

QString fixMinusZero(const QString& text)
{
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString signedToString(double x, int decimals, bool plain)
{
    // The plain form keeps roundTo's direction: -2.5 without decimals is "-2" there and "-3"
    // below.
    if (plain || x > 0 || std::fabs(x) <= kSignEpsilon)
        return toString(x, decimals);
    // Negative halves round away from zero, as their positive mirror does.
    return QLatin1Char('-') + toString(std::fabs(x), decimals);
}

QString signedToStringUnrounded(double x, int decimals, bool plain)
{
    if (plain || x > 0 || std::fabs(x) <= kSignEpsilon)
        return toStringUnrounded(x, decimals);
    return QLatin1Char('-') + toStringUnrounded(std::fabs(x), decimals);
}

void dropZeroFraction(QString& text)
{
    const int point = text.indexOf(QLatin1Char('.'));
    if (point < 1)
        return;
    for (int i = point + 1; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('0'))
            return;
    }
    text.truncate(point);
}

QString toTrimmedString(double x, int decimals)
{
    // roundTo has no power beyond nine decimals, so longer forms go straight to QString.
    QString t = decimals < 10 ? toString(x, decimals) : QString::number(x, 'f', decimals);
    trimZeros(t);
    return t;
}

QString formatSignificant(double x, int digits, bool plain, bool countUnit, int mode)
{
    if (mode == 0)
        return plain ? toStringUnrounded(x, digits) : formatGrouped(x, digits, true);

    // digits counts the integer part too: 1234.567 with 6 has n = 4 and d = 2, giving 1234.57. A
    // value below 1 uses up a digit for its zero only with countUnit.
    const int n = integerDigits(x, countUnit);
    const int d = digits - n;
    if (mode == 1) {
        // Mode 1 keeps the whole integer part, however long: 12345.6 with 3 digits gives 12345.
        x = n <= digits ? roundTo(x, d) : std::trunc(x);
    } else if (d >= 0) {
        x = roundTo(x, d);
    } else {
        // Other modes round inside the integer part: 12345 with 3 digits has unit 100 and gives
        // 12300.
        const double unit = std::pow(10.0, -d);
        x = roundTo(x / unit, 0) * unit;
    }
    const int shown = qMax(d, 0);
    return plain ? toStringUnrounded(x, shown) : formatGrouped(x, shown, true);
}

QString formatGroupedText(const QString& text, int decimals, bool trimZeros)
{
    return formatGrouped(parseDoubleKeepComma(text), decimals, trimZeros);
}

QString formatAmount(double x)
{
    return formatGrouped(x, 2, false);
}

QString signedFormatGrouped(double x, int decimals, bool trimZeros, bool plain)
{
    if (plain || x >= -kSignEpsilon)
        return formatGrouped(x, decimals, trimZeros);
    return QLatin1Char('-') + formatGrouped(std::fabs(x), decimals, trimZeros);
}

double parseStdString(const std::string& text, bool* ok)
{
    std::string t;
    t.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && static_cast<unsigned char>(c) != 0xA0)
            t.push_back(c);
    }
    if (ok)
        *ok = true;
    return std::atof(t.c_str());
}

} // namespace NumberUtils
