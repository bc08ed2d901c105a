/*
 * Pins down the exact texts and values that number formatting, rounding and parsing give, mostly
 * through tables: a _data slot adds the rows, and the slot it is named after runs once for each.
 * Two rules for halves stand side by side: half up, where -2.375 becomes -2.37, and half away from
 * zero, where it becomes -2.38. Grouped texts have a no-break space between thousands and must
 * parse back to the rounded value. Doubles are compared with QCOMPARE, which allows a tiny
 * relative difference, while texts must match exactly.
 */
#include "Utils/Sql/numberutils.h"

#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

// Texts below write the no-break group separator as "_".
QString grouped(QString text)
{
    return text.replace(QLatin1Char('_'), QChar(0x00A0));
}

} // namespace

class TestNumberUtils : public QObject
{
    Q_OBJECT

private slots:
    void toString_data();
    void toString();
    void roundTo_data();
    void roundTo();
    void trimmedString_data();
    void trimmedString();
    void variantToString_data();
    void variantToString();
    void floatingText_data();
    void floatingText();
    void parseDouble_data();
    void parseDouble();
    void formatGrouped_data();
    void formatGrouped();
    void trimZeros_data();
    void trimZeros();
    void toStringUnrounded_data();
    void toStringUnrounded();

    void formatToBuffer_data();
    void formatToBuffer();
    void roundText_data();
    void roundText();
    void signedTexts_data();
    void signedTexts();
    void smallHelpers();
    void formatSignificant_data();
    void formatSignificant();
};

void TestNumberUtils::toString_data()
{
    // Values in a row must follow the order and types of these columns, and QFETCH finds them by
    // the column name.
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    QTest::newRow("half up") << 2.375 << 2 << "2.38";
    // The results agree with floor(x * 100 + 0.5) / 100: -237.5 + 0.5 is -237, which gives -2.37,
    // while 237.5 + 0.5 is 238 and gives 2.38.
    QTest::newRow("negative half goes up") << -2.375 << 2 << "-2.37";
    QTest::newRow("pads decimals") << 1.0 << 2 << "1.00";
    QTest::newRow("half at zero decimals") << 0.5 << 0 << "1";
    // With decimals outside the supported range nothing is padded or rounded to that count; the
    // shortest text comes back instead.
    QTest::newRow("negative decimals is trimmed text") << 1.5 << -1 << "1.5";
    QTest::newRow("too many decimals is trimmed text") << 3.0 << 12 << "3";
    // The double nearest to 1.005 lies just below it, so it is not a half and goes down. 0.125 is
    // exact in binary and goes up.
    QTest::newRow("no decimal correction") << 1.005 << 2 << "1.00";
    QTest::newRow("0.125 at 2") << 0.125 << 2 << "0.13";
}

void TestNumberUtils::toString()
{
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(NumberUtils::toString(x, decimals), expected);
}

void TestNumberUtils::roundTo_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("expected");
    QTest::newRow("2.5") << 2.5 << 0 << 3.0;
    // Half up moves towards positive infinity: -2.5 + 0.5 is -2, whereas -2.6 + 0.5 is -2.1, whose
    // floor is -3.
    QTest::newRow("-2.5") << -2.5 << 0 << -2.0;
    QTest::newRow("-2.6") << -2.6 << 0 << -3.0;
    QTest::newRow("0.125 at 2") << 0.125 << 2 << 0.13;
    // Rounding to 10 places would give 1.2345678901, a difference large enough for QCOMPARE to
    // notice, so this row shows that the value is left alone. Nine is the largest count that still
    // rounds, as the last row shows.
    QTest::newRow("10 decimals unchanged") << 1.23456789012 << 10 << 1.23456789012;
    QTest::newRow("-1 decimals unchanged") << 1.7 << -1 << 1.7;
    QTest::newRow("9 decimals") << 0.0000000015 << 9 << 0.000000002;
}

void TestNumberUtils::roundTo()
{
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(double, expected);
    QCOMPARE(NumberUtils::roundTo(x, decimals), expected);
}

void TestNumberUtils::trimmedString_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("minDecimals");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << 0 << "0";
    // The sign of a zero must not reach the text, whether the value is minus zero or, as with
    // -0.0000000004, only becomes zero at nine decimals.
    QTest::newRow("minus zero") << -0.0 << 0 << "0";
    // The second value is a minimum: zeros are kept or added up to it, so 1.5 with 2 gives "1.50".
    QTest::newRow("zero with 2") << 0.0 << 2 << "0.00";
    QTest::newRow("below 1e-9") << 0.0000000001 << 0 << "0";
    QTest::newRow("negative below 1e-9") << -0.0000000004 << 0 << "0";
    // Only zeros after the point may be trimmed; otherwise 100 would turn into "1".
    QTest::newRow("zeros before point stay") << 100.0 << 0 << "100";
    QTest::newRow("1.5") << 1.5 << 0 << "1.5";
    QTest::newRow("2") << 2.0 << 0 << "2";
    QTest::newRow("-0.75") << -0.75 << 0 << "-0.75";
    QTest::newRow("2500000.1") << 2500000.1 << 0 << "2500000.1";
    QTest::newRow("1.5 with 2") << 1.5 << 2 << "1.50";
    QTest::newRow("9 kept") << 1.5 << 9 << "1.500000000";
}

void TestNumberUtils::trimmedString()
{
    QFETCH(double, x);
    QFETCH(int, minDecimals);
    QFETCH(QString, expected);
    QCOMPARE(NumberUtils::trimmedString(x, minDecimals), expected);
}

void TestNumberUtils::variantToString_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QVariant() << "0";
    QTest::newRow("not a number") << QVariant("abc") << "0";
    // Text is read with a decimal point only; what cannot be read counts as zero, just like an
    // empty variant.
    QTest::newRow("decimal comma is not read") << QVariant("1,5") << "0";
    QTest::newRow("text with point") << QVariant("1.5") << "1.5";
    QTest::newRow("double") << QVariant(2.25) << "2.25";
    QTest::newRow("integer") << QVariant(42) << "42";
}

void TestNumberUtils::variantToString()
{
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QCOMPARE(NumberUtils::variantToString(value), expected);
}

// The C conversion "%.16g": a reference written from the definition.
void TestNumberUtils::floatingText_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("whole") << 3.0;
    QTest::newRow("half") << 2.5;
    QTest::newRow("third") << 1.0 / 3;
    QTest::newRow("tenth") << 0.1;
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -12.75;
    QTest::newRow("large") << 1e20;
    QTest::newRow("small") << 0.00001;
    // More digits than the 16 asked for, so the reference turns to exponent form:
    // 1.234567890123457e+16.
    QTest::newRow("seventeen digits") << 12345678901234567.0;
}

void TestNumberUtils::floatingText()
{
    QFETCH(double, value);
    // Sixteen digits with sign, point and exponent fit easily into 64 characters.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.16g", value);
    QCOMPARE(NumberUtils::floatingText(value), QString::fromLatin1(expected));
}

void TestNumberUtils::parseDouble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<bool>("keepComma");
    QTest::newRow("comma") << "12,50" << 12.5 << true << false;
    QTest::newRow("blank groups") << "1 000 000" << 1000000.0 << true << false;
    QTest::newRow("no-break groups") << grouped("1_000_000") << 1000000.0 << true << false;
    QTest::newRow("grouped with comma") << "7 500,5" << 7500.5 << true << false;
    QTest::newRow("not a number") << "abc" << 0.0 << false << false;
    // The result of formatGrouped() is valid input here, so a formatted text can be read again.
    QTest::newRow("formatted text reads back") << grouped("2_500_000.89") << 2500000.89 << true << false;
    // With the comma kept it is no decimal sign, so "12,50" fails and gives 0.0. Blanks and
    // no-break spaces are dropped in both variants.
    QTest::newRow("keep comma rejects comma") << "12,50" << 0.0 << false << true;
    QTest::newRow("keep comma drops blanks") << grouped("1_000.5") << 1000.5 << true << true;
}

void TestNumberUtils::parseDouble()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QFETCH(bool, expectedOk);
    QFETCH(bool, keepComma);
    const QString before = text;
    // Starts as the opposite of the expected result, so the check fails if the call leaves ok
    // untouched.
    bool ok = !expectedOk;
    const double value = keepComma ? NumberUtils::parseDoubleKeepComma(text, &ok) : NumberUtils::parseDouble(text, &ok);
    QCOMPARE(value, expected);
    QCOMPARE(ok, expectedOk);
    QCOMPARE(text, before);
    // ok may be left out
    QCOMPARE(keepComma ? NumberUtils::parseDoubleKeepComma(text) : NumberUtils::parseDouble(text), expected);
}

void TestNumberUtils::formatGrouped_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("trim");
    QTest::addColumn<QString>("expected");
    QTest::newRow("millions") << 2500000.891 << 2 << false << grouped("2_500_000.89");
    QTest::newRow("half") << 0.5 << 2 << false << "0.50";
    QTest::newRow("negative") << -7500.5 << 2 << false << grouped("-7_500.50");
    QTest::newRow("trim zeros") << 1000.10 << 2 << true << grouped("1_000.1");
    // Rounding has to come before grouping: 999.999 first becomes 1000.00, and only then is there
    // a thousand to set apart.
    QTest::newRow("carry into thousands") << 999.999 << 2 << false << grouped("1_000.00");
    QTest::newRow("zero") << 0.0 << 2 << false << "0.00";
    // A negative count means the shortest text here as well, and its integer part is still
    // grouped.
    QTest::newRow("negative decimals with trim") << 1234.5 << -1 << true << grouped("1_234.5");
}

void TestNumberUtils::formatGrouped()
{
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(bool, trim);
    QFETCH(QString, expected);
    QCOMPARE(NumberUtils::formatGrouped(x, decimals, trim), expected);
    // formatAmount() must equal grouping with two decimals and no trimming, so it is checked on
    // just those rows. The same texts are parsed back and compared with roundTo(), which ties
    // formatting, parsing and rounding together.
    if (decimals == 2 && !trim) {
        QCOMPARE(NumberUtils::formatAmount(x), expected);
        QCOMPARE(NumberUtils::parseDouble(expected), NumberUtils::roundTo(x, 2));
    }
}

void TestNumberUtils::trimZeros_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no point") << "100" << "100";
    // A point at the very start is left alone, so the text cannot shrink to nothing. Without a
    // point there is nothing to trim, and "100" keeps its zeros.
    QTest::newRow("leading point") << ".50" << ".50";
    QTest::newRow("one zero") << "12.50" << "12.5";
    QTest::newRow("all zeros") << "12.000" << "12";
}

void TestNumberUtils::trimZeros()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Changes the text in place, so the fetched copy holds the result.
    NumberUtils::trimZeros(text);
    QCOMPARE(text, expected);
}

void TestNumberUtils::toStringUnrounded_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    // The half goes away from zero here: -2.5 gives "-3", while roundTo() gives -2 for the same
    // value.
    QTest::newRow("no half-up rounding") << -2.5 << 0 << "-3";
    QTest::newRow("two decimals") << 1.0 << 2 << "1.00";
    QTest::newRow("out of range") << 1.25 << 11 << "1.25";
}

void TestNumberUtils::toStringUnrounded()
{
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(NumberUtils::toStringUnrounded(x, decimals), expected);
}

void TestNumberUtils::formatToBuffer_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    QTest::newRow("integer") << 123.0 << 0 << "123";
    // Digits past the last place are cut, not rounded: 12.349 gives "12.34", where rounding would
    // give "12.35".
    QTest::newRow("decimals truncated") << 12.349 << 2 << "12.34";
    QTest::newRow("empty integer part") << 0.5 << 2 << "0.50";
    QTest::newRow("small fraction") << 0.001 << 3 << "0.001";
    QTest::newRow("negative") << -7.25 << 2 << "-7.25";
    QTest::newRow("zero") << 0.0 << 0 << "0";
}

void TestNumberUtils::formatToBuffer()
{
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    char buffer[31];
    // The filler makes a byte that was not written show up as "#" in the compared text.
    std::memset(buffer, '#', sizeof buffer);
    const char* start = NumberUtils::formatToBuffer(x, buffer, decimals);
    // The text sits at the end of the buffer and the returned pointer marks its start, so the
    // length is the distance to the end. It has no closing zero byte. The buffer size is not
    // passed in, so the 31 here and in the declaration must stay equal.
    QCOMPARE(QString::fromLatin1(start, int(buffer + 31 - start)), expected);
}

void TestNumberUtils::roundText_data()
{
    QTest::addColumn<double>("x");
    // count is the number of decimals that must remain, while decimals is the place to round at,
    // with -1 for no rounding. So 1.5 with 0 and 3 loses its padding and gives "1.5", and 1.25
    // with 3 and -1 is filled up to "1.250".
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no rounding asked") << 1.25 << 3 << -1 << "1.250";
    QTest::newRow("zero with count") << 0.0 << 2 << 2 << "0.00";
    QTest::newRow("below the last place") << 0.004 << 0 << 2 << "0";
    QTest::newRow("half up") << 2.345 << 2 << 2 << "2.35";
    // The carry runs through the nines and over the point: 9.996 becomes 10.00, one digit longer.
    QTest::newRow("carry into integer") << 9.996 << 2 << 2 << "10.00";
    // Works on the magnitude and then keeps the sign, so -99.95 grows to -100.0.
    QTest::newRow("negative carry grows magnitude") << -99.95 << 1 << 1 << "-100.0";
    QTest::newRow("trailing zeros dropped beyond count") << 1.5 << 0 << 3 << "1.5";
    QTest::newRow("point dropped") << 2.0 << 0 << 2 << "2";
}

void TestNumberUtils::roundText()
{
    QFETCH(double, x);
    QFETCH(int, count);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(NumberUtils::roundText(x, count, decimals), expected);
}

void TestNumberUtils::signedTexts_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QString>("rounded");
    QTest::addColumn<QString>("unrounded");
    QTest::addColumn<QString>("groupedText");
    QTest::newRow("negative half away from zero") << -2.375 << false << "-2.38" << "-2.38" << "-2.38";
    // plain switches the rounded and grouped forms back to half up; the unrounded form gives
    // "-2.38" either way.
    QTest::newRow("plain keeps half up") << -2.375 << true << "-2.37" << "-2.38" << "-2.37";
    QTest::newRow("positive") << 1234.5 << false << "1234.50" << "1234.50" << grouped("1_234.50");
    // A value that rounds to zero loses its minus sign in the rounded forms, but the unrounded
    // form keeps it.
    QTest::newRow("tiny negative") << -0.0000000000001 << false << "0.00" << "-0.00" << "0.00";
}

void TestNumberUtils::signedTexts()
{
    QFETCH(double, x);
    QFETCH(bool, plain);
    QFETCH(QString, rounded);
    QFETCH(QString, unrounded);
    QFETCH(QString, groupedText);
    QCOMPARE(NumberUtils::signedToString(x, 2, plain), rounded);
    QCOMPARE(NumberUtils::signedToStringUnrounded(x, 2, plain), unrounded);
    QCOMPARE(NumberUtils::signedFormatGrouped(x, 2, false, plain), groupedText);
}

void TestNumberUtils::smallHelpers()
{
    // The value in tenths, filled to two digits: 0.5 gives 5 and "05", while 1.25 gives 12.5,
    // which rounds up to "13".
    QCOMPARE(NumberUtils::tenthsPadded(0.5), QString("05"));
    QCOMPARE(NumberUtils::tenthsPadded(1.25), QString("13"));
    // Scaled by powers of ten until no fraction is left: 1.25 becomes 125, and 7 is whole already.
    QCOMPARE(NumberUtils::scaleToInteger(1.25), 125.0);
    QCOMPARE(NumberUtils::scaleToInteger(7.0), 7.0);
    // Only a bare minus zero loses its sign; "-0.5" keeps it.
    QCOMPARE(NumberUtils::fixMinusZero("-0"), QString("0"));
    QCOMPARE(NumberUtils::fixMinusZero("-0.5"), QString("-0.5"));

    // The fraction goes only if it is all zeros, so "12.50" stays whole, where trimZeros() would
    // give "12.5". A leading point protects the text here too.
    QString text = "12.000";
    NumberUtils::dropZeroFraction(text);
    QCOMPARE(text, QString("12"));
    text = "12.50";
    NumberUtils::dropZeroFraction(text);
    QCOMPARE(text, QString("12.50"));
    text = ".00";
    NumberUtils::dropZeroFraction(text);
    QCOMPARE(text, QString(".00"));

    QCOMPARE(NumberUtils::toTrimmedString(2.50, 2), QString("2.5"));
    QCOMPARE(NumberUtils::toTrimmedString(3.0, 12), QString("3"));
    // Takes text that is grouped already, reads its value, rounds it and groups it again.
    QCOMPARE(NumberUtils::formatGroupedText(grouped("1_234.567"), 2, false), grouped("1_234.57"));

    bool ok = false;
    // The byte A0 is the no-break space in Latin-1; it is dropped like the blank between the
    // digits.
    QCOMPARE(NumberUtils::parseStdString(std::string("1 234.5\xA0"), &ok), 1234.5);
    QVERIFY(ok);
    QCOMPARE(NumberUtils::parseStdString(std::string("abc"), &ok), 0.0);
    QVERIFY(ok);
}

void TestNumberUtils::formatSignificant_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("digits");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<bool>("countUnit");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("expected");
    // In mode 0 digits counts decimals, so 1.256 with 2 gives 1.26. Without plain the integer part
    // is grouped as well.
    QTest::newRow("mode 0 plain") << 1.256 << 2 << true << false << 0 << "1.26";
    QTest::newRow("mode 0 grouped") << 1234.5 << 2 << false << false << 0 << grouped("1_234.5");
    // In mode 1 digits covers the whole number: of 4, the integer part 12 uses two, which leaves
    // two decimals and gives 12.35.
    QTest::newRow("mode 1 rounds") << 12.345 << 4 << true << false << 1 << "12.35";
    // An integer part longer than digits is kept in full and the fraction is cut: 12345, not
    // 12346.
    QTest::newRow("mode 1 cuts long integer") << 12345.6 << 3 << true << false << 1 << "12345";
    // Mode 2 applies the count to the integer part too: of 12345.6 three digits stay and zeros
    // fill the rest.
    QTest::newRow("mode 2 rounds to tens") << 12345.6 << 3 << true << false << 2 << "12300";
    // With countUnit the zero before the point uses up one of the three digits, which leaves two
    // decimals; without it all three go to the decimals.
    QTest::newRow("below one counts unit") << 0.123456 << 3 << true << true << 1 << "0.12";
    QTest::newRow("below one without unit") << 0.123456 << 3 << true << false << 1 << "0.123";
}

void TestNumberUtils::formatSignificant()
{
    QFETCH(double, x);
    QFETCH(int, digits);
    QFETCH(bool, plain);
    QFETCH(bool, countUnit);
    QFETCH(int, mode);
    QFETCH(QString, expected);
    QCOMPARE(NumberUtils::formatSignificant(x, digits, plain, countUnit, mode), expected);
}

QTEST_GUILESS_MAIN(TestNumberUtils)
#include "tst_numberutils.moc"
