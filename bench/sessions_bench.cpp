// A login's cost in the session registry with few and with many sessions
// open, next to a request's lookup, and the heap that a live session and a
// displaced id take.
//
//   sessions_bench [--open N[,N...]] [--logins N] [--repeat N]
//
// Each size opens N sessions of N users (one client product each), then
// logs --logins more in, each of a user already logged in, so that each
// displaces his session as a client logging in again does; then as many
// requests find their session. Figures are the best of --repeat runs.

#include "benchsupport.h"
#include "sessions/displacedsessions.h"
#include "sessions/sessionregistry.h"
#include "utils.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVector>

#include <malloc.h>

namespace {

// The heap bytes in use, freed chunks not counted.
qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

SessionUserInfo clientSession(qint64 user)
{
    SessionUserInfo session;
    session.id = user;
    session.clientType = 2;
    session.host = QStringLiteral("pc-%1").arg(user);
    session.systemLogin = QStringLiteral("user%1").arg(user);
    session.ip = QStringLiteral("10.200.%1.%2").arg(user / 256 % 256).arg(user % 256);
    return session;
}

struct Figures
{
    qint64 loginNs = -1;
    qint64 useNs = -1;
    qint64 heapPerSession = 0;
};

// One run at one size; the nanoseconds of all logins and of all lookups.
Figures run(int open, int logins)
{
    Figures figures;
    SessionRegistry registry;
    QVector<QString> current(open + 1);
    const qint64 heapBefore = heapInUse();
    for (int user = 1; user <= open; ++user) {
        SessionUserInfo record = clientSession(user);
        current[user] = Utils::getUniqueIdString(user);
        if (registry.addUser(current[user], record) != SessionRegistry::Registered)
            return figures;
    }
    figures.heapPerSession = (heapInUse() - heapBefore) / open;

    // The ids are made beforehand: their random numbers are the login's, not
    // the registry's.
    QVector<QString> ids(logins);
    QVector<qint64> users(logins);
    for (int i = 0; i < logins; ++i) {
        users[i] = 1 + qint64(i) * 7919 % open;
        ids[i] = Utils::getUniqueIdString(users[i]);
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < logins; ++i) {
        SessionUserInfo record = clientSession(users[i]);
        if (registry.addUser(ids[i], record) != SessionRegistry::Registered)
            return figures;
        current[users[i]] = ids[i];
    }
    figures.loginNs = timer.nsecsElapsed();

    timer.restart();
    int found = 0;
    for (int i = 0; i < logins; ++i)
        found += registry.useSession(current[users[i]]).live ? 1 : 0;
    figures.useNs = timer.nsecsElapsed();
    return found == logins ? figures : Figures();
}

// The heap a displaced id keeps, at the bound of all.
qint64 heapPerDisplacedId()
{
    const qint64 before = heapInUse();
    {
        DisplacedSessions kept;
        for (int i = 0; i < DisplacedSessions::kKeptInAll; ++i)
            kept.add(Utils::getUniqueIdString(1 + i % 200), 1 + i % 200, 2);
        return (heapInUse() - before) / kept.size();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(Bench::quietDebug);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"open", "Sessions open before the logins, a list.", "N[,N...]", "1000,100000"});
    parser.addOption({"logins", "Logins timed at each size.", "N", "20000"});
    parser.addOption({"repeat", "Runs at each size; the best counts.", "N", "3"});
    parser.process(app);
    const int logins = qMax(1, parser.value("logins").toInt());
    const int repeat = qMax(1, parser.value("repeat").toInt());

    printf("%10s %14s %14s %18s\n", "open", "ns per login", "ns per lookup", "heap per session");
    for (const QString& size : parser.value("open").split(QLatin1Char(','))) {
        const int open = qMax(1, size.toInt());
        Figures best;
        for (int i = 0; i < repeat; ++i) {
            const Figures figures = run(open, logins);
            if (figures.loginNs < 0) {
                fprintf(stderr, "a login or a lookup failed with %d open\n", open);
                return 1;
            }
            if (best.loginNs < 0 || figures.loginNs < best.loginNs)
                best.loginNs = figures.loginNs;
            if (best.useNs < 0 || figures.useNs < best.useNs)
                best.useNs = figures.useNs;
            best.heapPerSession = figures.heapPerSession;
        }
        printf("%10d %14.0f %14.0f %18lld\n", open, double(best.loginNs) / logins, double(best.useNs) / logins,
               static_cast<long long>(best.heapPerSession));
    }
    printf("heap per displaced id kept: %lld bytes\n", static_cast<long long>(heapPerDisplacedId()));
    return 0;
}
