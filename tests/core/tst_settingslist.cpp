/*
 * Checks the central list of settings against its two users: the table in the README and the
 * getters that read the bounds. Each entry is rendered as a README row and compared with the real
 * table, so list and document cannot drift apart unnoticed. For the numeric bounds, the default
 * text in the list is parsed and has to match what the getter returns when the key is absent, zero
 * or negative.
 */
#include "registry.h"
#include "serversettings.h"
#include "settingslist.h"

#include "testprogramdir.h"

#include <QFile>
#include <QSet>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const char* const kServerKey = "HKEY_LOCAL_MACHINE\\Software\\ZimStorageServer";
// Has to equal the whole header line of the README, because readmeTable() looks for an identical
// line.
const char* const kTableHeader = "| Setting | Default | Meaning |";

// The README's row of a setting, as an administrator reads it.
QString readmeRow(const SettingInfo& setting)
{
    QString name;
    // There is no default branch: a new kind of store needs its own case here, or its rows would
    // have an empty name.
    switch (setting.store) {
    case SettingInfo::Registry:
        name = QStringLiteral("`%1`").arg(QLatin1String(setting.key));
        break;
    case SettingInfo::SettingsIni:
    case SettingInfo::NotifyIni: {
        const QString file = setting.store == SettingInfo::SettingsIni ? QStringLiteral("settings.ini")
                                                                         : QStringLiteral("notify_settings.ini");
        name = QStringLiteral("`%1` `[%2]`").arg(file, QLatin1String(setting.group));
        // An entry with an empty key stands for its group as a whole, so only the file and the
        // group are shown.
        if (*setting.key)
            name += QStringLiteral(" `%1`").arg(QLatin1String(setting.key));
        break;
    }
    }
    const QString defaultText = QString::fromUtf8(setting.defaultText);
    // The three texts go into one arg() call, which fills all places at once. With chained calls,
    // a "%2" inside a name would itself be replaced. An empty default leaves its cell blank
    // instead of showing empty backticks.
    return QStringLiteral("| %1 | %2 | %3 |")
        .arg(name, defaultText.isEmpty() ? QString() : QStringLiteral("`%1`").arg(defaultText),
             QString::fromUtf8(setting.meaning));
}

// The rows of the README's settings table, header and rule left out.
QStringList readmeTable()
{
    // The path is a macro that has to be defined when compiling. If the file or the header is not
    // found, the result is empty and the comparison fails at row 1.
    QFile file(QStringLiteral(ZIM_README));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const int header = lines.indexOf(QLatin1String(kTableHeader));
    if (header < 0)
        return {};
    QStringList rows;
    // Skips the header and the rule below it, then stops at the first line that does not begin
    // with a bar, so later tables are left out.
    for (int i = header + 2; i < lines.size() && lines.at(i).startsWith(QLatin1Char('|')); ++i)
        rows << lines.at(i);
    return rows;
}

void store(const char* key, const QVariant& value)
{
    auto settings = Registry::open(kServerKey);
    settings->setValue(QLatin1String(key), value);
    // Writes the value to the file at once, so that the getter called next can find it.
    settings->sync();
}

qint64 listDefault(const char* key)
{
    // The index is used unchecked, so the key has to be in the list. Text that is not a number
    // gives 0, which the test catches by asking for a positive default.
    return QByteArray(SettingsList::kSettings[SettingsList::indexOf(key)].defaultText).toLongLong();
}

using Getter = std::function<qint64()>;

} // namespace

// Needed to use Getter as a column of test data. The macro has to stand at global scope, which is
// why it comes after the unnamed namespace.
Q_DECLARE_METATYPE(Getter)

class TestSettingsList : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir = std::make_unique<TestProgramDir>(); }
    void cleanup() { m_dir.reset(); }

    void eachSettingOnce();
    void readmeTableIsTheList();
    void boundsFallBackToTheListsDefault_data();
    void boundsFallBackToTheListsDefault();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void TestSettingsList::eachSettingOnce()
{
    QSet<QString> seen;
    for (const SettingInfo& setting : ServerSettings::allSettings()) {
        // Store, group and key together identify a setting, so the same key may appear in two
        // groups or two stores.
        const QString name = QStringLiteral("%1/%2/%3").arg(int(setting.store)).arg(setting.group, setting.key);
        QVERIFY2(!seen.contains(name), qPrintable(name));
        seen.insert(name);
        QVERIFY2(*setting.meaning, qPrintable(name));
    }
}

// The README's table is made from the list: on a difference the whole
// expected table is printed, ready to paste.
void TestSettingsList::readmeTableIsTheList()
{
    QStringList expected;
    for (const SettingInfo& setting : ServerSettings::allSettings())
        expected << readmeRow(setting);
    const QStringList actual = readmeTable();
    // The lists are compared as a whole first, so the table is printed once; the loop then only
    // finds the row to report.
    if (actual != expected) {
        qWarning().noquote() << "\n" << kTableHeader << "\n|---|---|---|\n" << expected.join(QLatin1Char('\n'));
        // Runs to the longer of the two lists. value() gives an empty string past the end, so a
        // missing or surplus row also shows up as a difference.
        for (int i = 0; i < qMax(actual.size(), expected.size()); ++i) {
            const QString want = expected.value(i);
            const QString have = actual.value(i);
            QVERIFY2(want == have, qPrintable(QStringLiteral("row %1:\n  README: %2\n  code:   %3").arg(i + 1).arg(have, want)));
        }
    }
}

void TestSettingsList::boundsFallBackToTheListsDefault_data()
{
    QTest::addColumn<QByteArray>("key");
    // The factor between the stored number and the getter's result: 1 for most rows, and 1048576
    // for the budgets, which are stored in MiB but returned in bytes.
    QTest::addColumn<qint64>("unit");
    QTest::addColumn<Getter>("getter");
    const qint64 mib = 1024 * 1024;
    using namespace ServerSettings;
    // Taking a Getter lets functions with different integer return types share one column, as
    // std::function converts their results to qint64.
    const auto add = [](const char* key, qint64 unit, Getter getter) {
        QTest::newRow(key) << QByteArray(key) << unit << getter;
    };
    add("login_wait_ms", 1, getLoginWaitMs);
    add("backup_stop_wait_ms", 1, getBackupStopWaitMs);
    add("file_idle_timeout_ms", 1, getFileIdleTimeoutMs);
    add("soap_wait_ms", 1, getSoapWaitMs);
    add("frame_timeout_ms", 1, getFrameTimeoutMs);
    add("file_opening_wait_ms", 1, getFileOpeningWaitMs);
    add("cmd_frame_budget_mib", mib, getCmdFrameBudgetBytes);
    add("file_frame_budget_mib", mib, getFileFrameBudgetBytes);
    add("soap_request_budget_mib", mib, getSoapRequestBudgetBytes);
    add("cmd_reply_budget_mib", mib, getCmdReplyBudgetBytes);
    add("cmd_max_connections", 1, getCmdMaxConnections);
    add("cmd_max_connections_per_peer", 1, getCmdMaxConnectionsPerPeer);
    add("cmd_max_connections_per_user", 1, getCmdMaxConnectionsPerUser);
    add("file_max_connections_per_peer", 1, getFileMaxConnectionsPerPeer);
    add("file_max_connections_per_user", 1, getFileMaxConnectionsPerUser);
    add("soap_max_connections_per_peer", 1, getSoapMaxConnectionsPerPeer);
    add("request_max_attributes", 1, getRequestMaxAttributes);
    add("request_max_nodes", 1, getRequestMaxNodes);
    add("request_parse_threads", 1, getRequestParseThreads);
    add("queued_write_reply_ms", 1, getQueuedWriteReplyMs);
    add("find_page_size", 1, getFindPageSize);
    add("uploads_per_session", 1, getUploadsPerSession);
    add("login_text_max_length", 1, getLoginTextMaxLength);
    add("login_password_max_length", 1, getLoginPasswordMaxLength);
    add("journal_text_max_length", 1, getJournalTextMaxLength);
    add("login_throttle_max_entries", 1, getLoginThrottleMaxEntries);
    add("domain_bind_max_failures", 1, getDomainBindMaxFailures);
    add("domain_bind_window_ms", 1, getDomainBindWindowMs);
    add("ldap_timeout_ms", 1, getLdapTimeoutMs);
    add("ldap_check_threads", 1, getLdapCheckThreads);
    add("mail_stop_drain_ms", 1, getMailStopDrainMs);
    add("m_count", 1, getMCount);
}

// Each bound reads its own key, falls back to the default the list gives,
// and takes 0 or less as unset.
void TestSettingsList::boundsFallBackToTheListsDefault()
{
    QFETCH(QByteArray, key);
    QFETCH(qint64, unit);
    QFETCH(Getter, getter);
    const qint64 fallback = listDefault(key.constData()) * unit;
    // Guards the test itself: a default of 0 or an unreadable one could not be told from an unset
    // value.
    QVERIFY(fallback > 0);
    // Nothing is stored yet, so this is the case of the absent key.
    QCOMPARE(getter(), fallback);
    for (const int stored : {0, -3}) {
        store(key.constData(), stored);
        QCOMPARE(getter(), fallback);
    }
    // Shows that the getter reads this key and applies the unit: for cmd_frame_budget_mib, 7 has
    // to give 7340032 bytes. A getter that raised small values to a minimum above 7 would fail
    // here.
    store(key.constData(), 7);
    QCOMPARE(getter(), 7 * unit);
}

QTEST_GUILESS_MAIN(TestSettingsList)
#include "tst_settingslist.moc"
