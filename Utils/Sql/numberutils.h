#pragma once

#include <QString>
#include <QVariant>

#include <string>

// Rounding of decimal values and their texts, the same everywhere: half up,
// "." as decimal point, Russian digit grouping; reading accepts "," and blanks.
// A number of decimals from 0 to 9 is in range.
namespace NumberUtils {

double roundTo(double x, int decimals);
QString toString(double x, int decimals);
QString trimmedString(double x, int minDecimals);
QString variantToString(const QVariant& value);
// The floating form of the replies to clients: up to 16 significant digits,
// no trailing zeros, the exponent only where the value needs it.
QString floatingText(double x);
double parseDouble(const QString& text, bool* ok = nullptr);
QString formatGrouped(double x, int decimals, bool trimZeros);
QString toStringUnrounded(double x, int decimals);
void trimZeros(QString& text);

char* formatToBuffer(double x, char buffer[31], int decimals);
QString tenthsPadded(double x);
QString roundText(double x, int count, int decimals);
double scaleToInteger(double x);
double parseDoubleKeepComma(const QString& text, bool* ok = nullptr);
QString fixMinusZero(const QString& text);
QString signedToString(double x, int decimals, bool plain);
QString signedToStringUnrounded(double x, int decimals, bool plain);
void dropZeroFraction(QString& text);
QString toTrimmedString(double x, int decimals);
QString formatSignificant(double x, int digits, bool plain, bool countUnit, int mode);
QString formatGroupedText(const QString& text, int decimals, bool trimZeros);
QString formatAmount(double x);
QString signedFormatGrouped(double x, int decimals, bool trimZeros, bool plain);
double parseStdString(const std::string& text, bool* ok = nullptr);

} // namespace NumberUtils
