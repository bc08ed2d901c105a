// The reply frame of the command channel: its CP1251 bytes are the codec's
// for every text, whether the fast table or the codec itself makes them.
#include "Transfer/commandchannel.h"

#include <QTextCodec>
#include <QtEndian>
#include <QtTest>

class tst_ReplyFrame : public QObject
{
    Q_OBJECT

private slots:
    void bytesAreTheCodecs_data();
    void bytesAreTheCodecs();
};

void tst_ReplyFrame::bytesAreTheCodecs_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII markup") << QStringLiteral("<command::folder_data id=\"1\" name=\"a&amp;b\"/>\n");
    QTest::newRow("Cyrillic with Ё and ё") << QStringLiteral("Документ Ёлка ёж №5");
    QTest::newRow("the upper half's signs") << QStringLiteral("€‚„…†‡‰‹›‘’“”•–—™ ¤¦§©«¬®°±µ¶·»");
    QTest::newRow("a character CP1251 lacks") << QStringLiteral("план 中 итог");
    QTest::newRow("a pair of surrogates") << QString::fromUtf8("a \xF0\x9F\x93\x84 b");
    QTest::newRow("a lone surrogate") << QStringLiteral("a") + QChar(0xDC00);
    QTest::newRow("controls and NUL") << QStringLiteral("a\x01\x7f") + QChar(0) + QStringLiteral("b");
}

void tst_ReplyFrame::bytesAreTheCodecs()
{
    QFETCH(QString, text);
    const QByteArray body = QTextCodec::codecForName("CP1251")->fromUnicode(text);
    const QByteArray frame = CommandChannel::replyFrame(text);
    QCOMPARE(frame.mid(4), body);
    QCOMPARE(qFromLittleEndian<qint32>(frame.constData()), qint32(body.size()));
    // A reply written in CP1251 goes out framed alike.
    QCOMPARE(CommandChannel::replyFrameOfBody(body), frame);
    QCOMPARE(CommandChannel::replyHead(body.size()), frame.left(4));
}

QTEST_GUILESS_MAIN(tst_ReplyFrame)
#include "tst_replyframe.moc"
