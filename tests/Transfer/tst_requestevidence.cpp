// What a waiting newcomer's first bytes show, read without taking them: the
// turn a whole login waits in, by the account it names.
#include "Transfer/requestevidence.h"

#include "commandclient.h"

#include <QtTest>

namespace {

QByteArray login(const QString& attributes)
{
    return CommandClient::requestFrame(
        QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" %1/>").arg(attributes));
}

const QString kIvanov = QStringLiteral("login=\"Ivanov\" password=\"a\" system_login=\"ivanov\" domain=\"corp\"");

} // namespace

class tst_RequestEvidence : public QObject
{
    Q_OBJECT

private slots:
    void aLoginWaitsInItsAccountsTurn_data();
    void aLoginWaitsInItsAccountsTurn();
    void aLoginFromItsPersonsDeskWaitsInItsAddresssTurn_data();
    void aLoginFromItsPersonsDeskWaitsInItsAddresssTurn();
};

void tst_RequestEvidence::aLoginWaitsInItsAccountsTurn_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QString>("turns"); // "same", "apart" or "none" (the first has none)
    QTest::newRow("its password and other texts aside")
        << login(kIvanov) << login("host=\"pc-9\" login=\"Ivanov\" password=\"b\" system_login=\"ivanov\" domain=\"corp\"")
        << "same";
    QTest::newRow("in any letter case") << login(kIvanov)
                                        << login("login=\"IVANOV\" system_login=\"Ivanov\" domain=\"CORP\"") << "same";
    QTest::newRow("another login") << login(kIvanov)
                                    << login("login=\"Petrov\" system_login=\"ivanov\" domain=\"corp\"") << "apart";
    QTest::newRow("another system login")
        << login(kIvanov) << login("login=\"Ivanov\" system_login=\"petrov\" domain=\"corp\"") << "apart";
    QTest::newRow("another domain") << login(kIvanov)
                                    << login("login=\"Ivanov\" system_login=\"ivanov\" domain=\"other\"") << "apart";
    QTest::newRow("part of a login") << login(kIvanov).left(20) << login(kIvanov) << "none";
    QTest::newRow("another request") << CommandClient::requestFrame("<command::is_alive session_id=\"1_2\"/>")
                                     << login(kIvanov) << "none";
}

// Whatever else two logins hold, they share a turn when they name the same
// account, and no address: an address's turn is never a login's.
void tst_RequestEvidence::aLoginWaitsInItsAccountsTurn()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, other);
    QFETCH(QString, turns);
    const QHostAddress turn = RequestEvidence::loginTurn(head);
    if (turns == QLatin1String("none")) {
        QVERIFY(turn.isNull());
        return;
    }
    QVERIFY(turn.isInSubnet(QHostAddress(QStringLiteral("100::")), 64));
    QCOMPARE(turn == RequestEvidence::loginTurn(other), turns == QLatin1String("same"));
}

void tst_RequestEvidence::aLoginFromItsPersonsDeskWaitsInItsAddresssTurn_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("ownTurn"); // its address's; else its account's
    QTest::newRow("his desk") << "10.0.9.9" << true;
    QTest::newRow("another address") << "10.0.0.77" << false;
}

// However many guesses of his account wait in its turn, a person's login
// from his desk is not behind them: it waits in its address's turn. The
// desks are asked by the names the login gives.
void tst_RequestEvidence::aLoginFromItsPersonsDeskWaitsInItsAddresssTurn()
{
    QFETCH(QString, from);
    QFETCH(bool, ownTurn);
    QStringList asked;
    const RequestEvidence::IsDesk isDesk = [&asked](const QString& login, const QString& systemLogin,
                                                    const QString& domain, const QHostAddress& peer) {
        asked << login + '|' + systemLogin + '|' + domain;
        return systemLogin == QLatin1String("ivanov") && peer == QHostAddress(QStringLiteral("10.0.9.9"));
    };
    const QHostAddress turn = RequestEvidence::loginTurn(login(kIvanov), QHostAddress(from), isDesk);
    QCOMPARE(turn.isNull(), ownTurn);
    if (!ownTurn)
        QCOMPARE(turn, RequestEvidence::loginTurn(login(kIvanov)));
    QCOMPARE(asked, QStringList{"Ivanov|ivanov|corp"});
}

QTEST_GUILESS_MAIN(tst_RequestEvidence)
#include "tst_requestevidence.moc"
