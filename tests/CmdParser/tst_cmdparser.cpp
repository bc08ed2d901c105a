// The request registry: which factory a request text reaches, what is
// refused before any factory sees it, and the parser of the running server.
#include "CmdParser/cmdparser.h"
#include "CmdParser/rootsession.h"

#include "Commands/icommandsfactory.h"
#include "Commands/ifilecommandsfactory.h"
#include "Commands/CoreCommands/isalivecommand.h"
#include "logcapture.h"
#include "serverports.h"
#include "testprogramdir.h"

#include <QtTest>

#include <memory>

namespace {

// Says which factory built it and what it was given.
class FakeCommand : public Command
{
    Q_OBJECT

public:
    // Without a path the command came from the text table; FakeFileFactory passes one. execute()
    // does nothing, because these tests look only at what the parser builds and never run a
    // command.
    FakeCommand(const QString& origin, const QString& value, const QString& filePath = QString())
        : origin(origin)
        , value(value)
        , filePath(filePath)
    {
    }
    void execute() override {}

    // Public and const, so a test can compare them directly after a qobject_cast. The cast relies
    // on Q_OBJECT above, which is why the moc output is included at the end of the file.
    const QString origin;
    const QString value;
    const QString filePath;
};

class FakeFactory : public ICommandsFactory
{
public:
    // Shared by the factories of every parser in this program, so a test that counts destructions
    // has to reset it first.
    static int s_destroyed;

    // A factory with refuses makes a refusal of its own for a request not
    // taken whole, labelled so.
    FakeFactory(const QString& root, const QString& label, bool refuses = false)
        : m_root(root)
        , m_label(label)
        , m_refuses(refuses)
    {
    }
    ~FakeFactory() override { ++s_destroyed; }
    QString name() override { return m_root; }
    Command* create(const QDomElement& request) override
    {
        // Copies the attribute a into the command, which proves that the parsed root element
        // itself reached the factory. A request without a gives an empty value.
        return new FakeCommand(m_label, request.attribute(QStringLiteral("a")));
    }
    Command* createRefused() override
    {
        // A null pointer stands for a factory that has no refusal to offer; the parser then makes
        // no command and logs the bound instead. The label gets the suffix " refused", so "echo"
        // becomes "echo refused" and cannot be mistaken for a command from create().
        return m_refuses ? new FakeCommand(m_label + QStringLiteral(" refused"), QString()) : nullptr;
    }
    SessionSource sessionSource() const override { return SessionSource::None; }

private:
    QString m_root;
    QString m_label;
    bool m_refuses;
};

int FakeFactory::s_destroyed = 0;

// Counterpart of FakeFactory for requests that arrive with an uploaded file. Its commands all
// carry the origin "file", so a root registered in both tables shows which table answered.
class FakeFileFactory : public IFileCommandsFactory
{
public:
    explicit FakeFileFactory(const QString& root)
        : m_root(root)
    {
    }
    QString name() override { return m_root; }
    Command* create(const QDomElement& request, const QString& filePath) override
    {
        return new FakeCommand(QStringLiteral("file"), request.attribute(QStringLiteral("a")), filePath);
    }
    SessionSource sessionSource() const override { return SessionSource::None; }

private:
    QString m_root;
};

// Each of these roots gets a factory in makeParser(), so a null result for one of them in a test
// comes from the peer check and not from a missing registration.
const QStringList kLoopbackOnlyRoots{
    "command::add_user_to_cache",     "command::update_users_in_cache",
    "command::delete_users_from_cache", "command::copy_users_in_cache",
    "command::move_users_in_cache",   "command::change_user_password_in_cache",
    "command::set_root_perms",        "command::update_backup_timer"};

// Builds a parser with both tables filled. Only command::echo can make a refusal.
// command::send_conclusion is registered in both tables, command::create_doc only in the file
// table. The factories are created with new and not deleted here: the parser owns them, as
// laterFactoryWins() checks.
std::unique_ptr<CmdParser> makeParser()
{
    QList<ICommandsFactory*> commands{new FakeFactory("command::echo", "echo", true),
                                      new FakeFactory("command::send_conclusion", "text")};
    for (const QString& root : kLoopbackOnlyRoots)
        commands << new FakeFactory(root, "admin");
    return std::make_unique<CmdParser>(
        commands, QList<IFileCommandsFactory*>{new FakeFileFactory("command::create_doc"),
                                               new FakeFileFactory("command::send_conclusion")});
}

// The peer for cases where the sender does not matter; being the local machine, it passes the
// check of the loopback-only roots too.
const QHostAddress kLoopback(QHostAddress::LocalHost);

// Lowered for the whole test, above what the other cases need (an element
// at the attribute bound makes 257 nodes).
const int kMaxNodes = 300;

// The root with a session, the attribute a and as many empty elements as
// make nodes in all.
QString withNodes(const QString& root, int nodes)
{
    // The root and its two attributes are three nodes, hence the subtraction: 300 nodes need 297
    // empty elements. The count must be at least 3. Both places of %1 are filled with the root, so
    // the end tag matches the start tag.
    return QStringLiteral("<%1 session_id=\"5_7\" a=\"x\">%2</%1>").arg(root, QStringLiteral("<b/>").repeated(nodes - 3));
}

QString nested(int depth)
{
    // The root is the first level, so depth 3 puts two elements inside it. The depth must be at
    // least 1.
    return QStringLiteral("<command::echo a=\"deep\">") + QString("<a>").repeated(depth - 1)
           + QString("</a>").repeated(depth - 1) + QStringLiteral("</command::echo>");
}

// An element with count attributes, all named apart.
QString withAttributes(int count)
{
    // The attribute a is the first of the count, so the loop starts at 1: a count of 3 gives a, b1
    // and b2. The names have to differ because XML allows an attribute name only once in an
    // element.
    QString text = QStringLiteral("<command::echo a=\"wide\"");
    for (int i = 1; i < count; ++i)
        text += QStringLiteral(" b%1=\"1\"").arg(i);
    return text + QStringLiteral("/>");
}

// Gives an empty text for a null pointer as well as for a command that is not a FakeCommand, so
// data rows can write "" for "no command made".
QString origin(Command* command)
{
    auto* fake = qobject_cast<FakeCommand*>(command);
    return fake ? fake->origin : QString();
}

} // namespace

// Most cases build a parser of fake factories through makeParser(). Those about the real commands
// and their sessions go through CmdParser::instance(), and those about the root's start tag call
// RootSession directly.
class tst_CmdParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roots_data();
    void roots();
    void fileCommands_data();
    void fileCommands();
    void laterFactoryWins();
    void loopbackOnlyRoots_data();
    void loopbackOnlyRoots();
    void unsafeXml_data();
    void unsafeXml();
    void serverParserKnowsIsAlive();
    void sessionForTheFrame_data();
    void sessionForTheFrame();
    void editUserOfNoSession_data();
    void editUserOfNoSession();
    void rootSessionBeforeReading_data();
    void rootSessionBeforeReading();
    void rootTagBeforeReading_data();
    void rootTagBeforeReading();
    void pastTheNodeBound_data();
    void pastTheNodeBound();
    void pastTheNodeBoundBuildsNoTree();

private:
    // Held as a member so that the directory lasts for the whole run and not just for
    // initTestCase().
    std::unique_ptr<TestProgramDir> m_dir;
};

// Stored before anything reads it: the bound is read once.
void tst_CmdParser::initTestCase()
{
    // The directory comes first, since the setting is written for the program that runs in it. The
    // comparison below then makes the first read of the bound and proves that the lowered value is
    // in force for every later case.
    m_dir = std::make_unique<TestProgramDir>();
    writeServerSetting(QStringLiteral("request_max_nodes"), kMaxNodes);
    QCOMPARE(SafeXml::maxNodes(), kMaxNodes);
}

void tst_CmdParser::roots_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("logged");
    QTest::newRow("registered") << "<command::echo a=\"1\"/>" << "echo" << "";
    // A document type alone is harmless to the request; the rows of unsafeXml_data() show that one
    // with declarations is refused.
    QTest::newRow("document type without declarations")
        << "<!DOCTYPE request>\n<command::echo a=\"1\"/>\n" << "echo" << "";
    // Roots are compared with their letter case, so this one counts as unknown.
    QTest::newRow("other letter case") << "<command::Echo/>" << "" << "invalid tag: \"command::Echo\"";
    QTest::newRow("unknown") << "<command::nothing/>" << "" << "invalid tag: \"command::nothing\"";
    QTest::newRow("empty text") << "" << "" << "invalid tag: \"\"";
    QTest::newRow("not XML") << "command::echo a=1" << "" << "invalid tag: \"\"";
    // The start tag is readable, but the element is never closed. The text as a whole cannot be
    // parsed, so the log shows an empty tag and not command::echo.
    QTest::newRow("broken XML") << "<command::echo a=\"1\">" << "" << "invalid tag: \"\"";
    // The root is registered, but only in the file table, which parse() does not search.
    QTest::newRow("served only with an upload") << "<command::create_doc/>" << ""
                                                << "invalid tag: \"command::create_doc\"";
    QTest::newRow("text table of a root in both tables") << "<command::send_conclusion/>" << "text" << "";
}

void tst_CmdParser::roots()
{
    QFETCH(QString, text);
    QFETCH(QString, origin);
    QFETCH(QString, logged);
    auto parser = makeParser();
    LogCapture capture;
    std::unique_ptr<Command> command(parser->parse(text, kLoopback));
    // The leading :: is needed because the fetched local variable origin hides the function of
    // that name.
    QCOMPARE(::origin(command.get()), origin);
    // An empty expectation means that nothing at all may be logged as an error; otherwise the
    // expected line must occur exactly once, and the captured lines are shown on failure.
    if (logged.isEmpty())
        QCOMPARE(capture.errors(), QStringList());
    else
        QVERIFY2(capture.errorCount(logged) == 1, qPrintable(capture.errors().join('\n')));
}

void tst_CmdParser::fileCommands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("built");
    QTest::newRow("create_doc") << "<command::create_doc a=\"x\"/>" << true;
    QTest::newRow("send_conclusion") << "<command::send_conclusion a=\"x\"/>" << true;
    // The reverse of create_doc in roots_data(): a root of the text table is unknown when a file
    // comes with the request.
    QTest::newRow("a text-only root") << "<command::echo a=\"x\"/>" << false;
}

void tst_CmdParser::fileCommands()
{
    QFETCH(QString, text);
    QFETCH(bool, built);
    auto parser = makeParser();
    LogCapture capture;
    // The path is only handed through to the factory, so no file has to exist there.
    std::unique_ptr<Command> command(parser->parseFileCommand(text, "./storage/input_1_2", kLoopback));
    auto* fake = qobject_cast<FakeCommand*>(command.get());
    QCOMPARE(fake != nullptr, built);
    if (built) {
        QCOMPARE(fake->origin, QStringLiteral("file"));
        QCOMPARE(fake->value, QStringLiteral("x"));
        QCOMPARE(fake->filePath, QStringLiteral("./storage/input_1_2"));
    } else {
        QCOMPARE(capture.errorCount("invalid tag: \"command::echo\""), 1);
    }
}

void tst_CmdParser::laterFactoryWins()
{
    // Parsers of earlier cases have added to the shared count when they were destroyed.
    FakeFactory::s_destroyed = 0;
    {
        // Both factories claim the same root. The second takes the place of the first, which the
        // parser deletes at once, so the count is 1 while the parser still lives.
        CmdParser parser({new FakeFactory("command::echo", "first"), new FakeFactory("command::echo", "second")},
                         {});
        QCOMPARE(FakeFactory::s_destroyed, 1);
        std::unique_ptr<Command> command(parser.parse("<command::echo/>", kLoopback));
        QCOMPARE(origin(command.get()), QStringLiteral("second"));
    }
    // The block has ended and the parser has deleted the factory it kept, which makes 2. A count
    // of 1 here would mean a leak.
    QCOMPARE(FakeFactory::s_destroyed, 2);
}

void tst_CmdParser::loopbackOnlyRoots_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("accepted");
    const QList<QPair<QString, bool>> peers{{"127.0.0.1", true},       {"127.5.6.7", true},
                                            {"::1", true},             {"::ffff:127.0.0.1", true},
                                            {"10.1.2.3", false},       {"::ffff:10.1.2.3", false},
                                            {"2001:db8::1", false},    {"", false}};
    for (const QString& root : kLoopbackOnlyRoots) {
        for (const auto& peer : peers)
            QTest::addRow("%s from %s", qPrintable(root), qPrintable(peer.first.isEmpty() ? "nowhere" : peer.first))
                << root << peer.first << peer.second;
    }
    // Shows that the peer check is tied to the listed roots and does not turn away remote clients
    // in general.
    QTest::newRow("other roots from anywhere") << "command::echo" << "10.1.2.3" << true;
}

void tst_CmdParser::loopbackOnlyRoots()
{
    QFETCH(QString, root);
    QFETCH(QString, peer);
    QFETCH(bool, accepted);
    // The root alone decides this, whatever the peer; command::echo is the only root in the data
    // that is not restricted.
    QCOMPARE(CmdParser::isLoopbackOnly(root), root != QLatin1String("command::echo"));
    auto parser = makeParser();
    LogCapture capture;
    std::unique_ptr<Command> command(
        parser->parse(QStringLiteral("<%1 a=\"1\"/>").arg(root), QHostAddress(peer)));
    QCOMPARE(command != nullptr, accepted);
    // A refusal has to give its own reason in the log, so that it is not taken for an unknown tag.
    QCOMPARE(capture.errorCount("taken only from the local machine"), accepted ? 0 : 1);
}

void tst_CmdParser::unsafeXml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    // Each entity refers ten times to the one before it, so lol1 stands for 10 copies of "lol",
    // lol2 for 100 and lol9 for 1,000,000,000. The text itself stays short; only expanding it
    // would exhaust memory.
    QString laughs = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">");
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">")
                      .arg(i)
                      .arg(QStringLiteral("&lol%1;").arg(i - 1).repeated(10));
    laughs += QStringLiteral("]><command::echo a=\"&lol9;\"/>");
    QTest::newRow("entity expansion") << laughs << false;
    QTest::newRow("external entity")
        << "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><command::echo a=\"&x;\"/>" << false;
    // The request carries no attribute a of its own. If the declaration were honoured, the factory
    // would be given a value that the request's element never wrote.
    QTest::newRow("attribute defaults")
        << "<!DOCTYPE r [<!ATTLIST command::echo a CDATA \"injected\">]><command::echo/>" << false;
    QTest::newRow("undeclared entity") << "<command::echo a=\"&x;\"/>" << false;
    // The two rows stand on either side of the limit, so a comparison that is off by one fails one
    // of them.
    QTest::newRow("nesting at the limit") << nested(CmdParser::kMaxRequestDepth) << true;
    QTest::newRow("nesting over the limit") << nested(CmdParser::kMaxRequestDepth + 1) << false;
    QTest::newRow("nesting without end") << QString("<a>").repeated(500000) << false;

    // Taken from the parser, so the rows follow the limit if it changes. One attribute too many
    // makes 258 nodes, and 260 when the wide element is a child of the root, both under kMaxNodes:
    // these refusals come from the attribute limit and not from the node bound.
    const int wide = CmdParser::maxAttributes();
    QTest::newRow("attributes at the limit") << withAttributes(wide) << true;
    QTest::newRow("attributes over the limit") << withAttributes(wide + 1) << false;
    // The limit holds for each element, not just for the root.
    QTest::newRow("attributes over the limit on a child")
        << QStringLiteral("<command::echo a=\"1\">%1</command::echo>").arg(withAttributes(wide + 1)) << false;
    // Cutting off the last two characters removes "/>", so the start tag never ends. The refusal
    // must not depend on finding its end.
    QTest::newRow("attributes without end") << withAttributes(32000).chopped(2) << false;
    // Once read, such an element would have held the reader for seconds.
    QTest::newRow("attributes by the ten thousand") << withAttributes(32000) << false;
    // Quotes, ">" and "=" inside values, comments, processing instructions
    // and character data are no attributes.
    const QString pairs = QStringLiteral(" x=\"1\" y='2'").repeated(wide);
    // The ">" inside the quoted value must not end the tag, and the double quotes must not end a
    // value that was opened with a single quote.
    QTest::newRow("pairs in a value")
        << QStringLiteral("<command::echo a=\"1\" b='%1'/>").arg(QStringLiteral(" x=\"1>\"").repeated(wide)) << true;
    QTest::newRow("pairs in a comment") << QStringLiteral("<!--<r%1>--><command::echo a=\"1\"/>").arg(pairs) << true;
    QTest::newRow("pairs in an instruction") << QStringLiteral("<?p <r%1> ?><command::echo a=\"1\"/>").arg(pairs)
                                             << true;
    QTest::newRow("pairs in character data")
        << QStringLiteral("<command::echo a=\"1\"><![CDATA[<r%1>]]></command::echo>").arg(pairs) << true;
}

void tst_CmdParser::unsafeXml()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    auto parser = makeParser();
    LogCapture capture;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Command> command(parser->parse(text, kLoopback));
    // A generous limit, meant to catch input that is read at a cost far above its size, not to
    // measure speed.
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(command != nullptr, accepted);
    if (!accepted) {
        // Exactly one line for each refusal, so a single bad request does not fill the log.
        QCOMPARE(capture.errors().size(), 1);
        // The log line holds a short excerpt, never the whole text.
        QVERIFY(capture.errors().first().size() < 600);
    }
}

void tst_CmdParser::serverParserKnowsIsAlive()
{
    // Uses the parser with the real factories, so this also covers the registration of the command
    // and not only the lookup.
    std::unique_ptr<Command> command(
        CmdParser::instance()->parse("<command::is_alive session_id=\"1_2\"/>", kLoopback));
    QVERIFY(qobject_cast<IsAliveCommand*>(command.get()));
    LogCapture capture;
    // The real parser keeps the same separation: an upload's root is unknown when it comes as
    // plain text.
    QVERIFY(!CmdParser::instance()->parse("<command::create_doc/>", kLoopback));
    QCOMPARE(capture.errorCount("invalid tag: \"command::create_doc\""), 1);
}

void tst_CmdParser::sessionForTheFrame_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<bool>("logsRefusal");
    QTest::newRow("keep-alive") << "<command::is_alive session_id=\"1_2\"/>" << int(SessionSource::Request) << "1_2"
                                << false;
    // A missing session_id gives an empty id, while the source remains Request: the frame is still
    // told to look for a session in the request.
    QTest::newRow("logout without session_id") << "<command::logout/>" << int(SessionSource::Request) << "" << true;
    // Login declares that it needs no session, yet the id written in the request is passed on all
    // the same. The source, not the presence of an id, tells the two apart.
    QTest::newRow("login") << "<command::login session_id=\"1_2\"/>" << int(SessionSource::None) << "1_2" << true;
}

// What the server's factories declare reaches the frame with the request's
// own "session_id".
void tst_CmdParser::sessionForTheFrame()
{
    QFETCH(QString, request);
    QFETCH(int, source);
    QFETCH(QString, sessionId);
    QFETCH(bool, logsRefusal);
    CommandFrame::Session session;
    // Starts with the opposite of the expected value, so the comparison below fails if the parser
    // leaves the field untouched.
    session.logsRefusal = !logsRefusal;
    std::unique_ptr<Command> command(CmdParser::instance()->parse(request, kLoopback, &session));
    QVERIFY(command);
    QCOMPARE(int(session.source), source);
    QCOMPARE(session.requestSessionId, sessionId);
    QCOMPARE(session.logsRefusal, logsRefusal);
}

void tst_CmdParser::editUserOfNoSession_data()
{
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("source");
    // Only the pair of "-1" and a local peer gives None. The other rows change one of the two and
    // get Request, an empty id included.
    QTest::newRow("-1 from the local machine") << "-1" << "127.0.0.1" << int(SessionSource::None);
    QTest::newRow("-1 from a mapped local address") << "-1" << "::ffff:127.0.0.1" << int(SessionSource::None);
    QTest::newRow("-1 from another machine") << "-1" << "10.1.2.3" << int(SessionSource::Request);
    QTest::newRow("a session from the local machine") << "5_7" << "127.0.0.1" << int(SessionSource::Request);
    QTest::newRow("none from the local machine") << "" << "127.0.0.1" << int(SessionSource::Request);
}

// The administration tools' "-1" stands for no session only where the
// tools run; anywhere else it is a session like any other, and unknown.
void tst_CmdParser::editUserOfNoSession()
{
    QFETCH(QString, sessionId);
    QFETCH(QString, peer);
    QFETCH(int, source);
    CommandFrame::Session session;
    std::unique_ptr<Command> command(CmdParser::instance()->parse(
        QStringLiteral("<command::edit_user session_id=\"%1\"/>").arg(sessionId), QHostAddress(peer), &session));
    QVERIFY(command);
    QCOMPARE(int(session.source), source);
    // The id is reported as it was written even where the source is None, so "-1" is not replaced
    // by an empty text.
    QCOMPARE(session.requestSessionId, sessionId);
}

void tst_CmdParser::rootSessionBeforeReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sessionId");
    // Two characters repeated 50,000 times make the 100,000 characters named in the row below.
    const QString list = QStringLiteral("1;").repeated(50000);
    QTest::newRow("alone") << "<command::is_alive session_id=\"5_7\"/>" << "5_7";
    QTest::newRow("behind a list of 100 000 characters")
        << "<command::delete_doc id=\"" + list + "\" session_id=\"5_7\"/>" << "5_7";
    // The text stops in the middle of the attribute b. The id is still found because its own value
    // is complete, so the search does not need the rest of the tag.
    QTest::newRow("in single quotes, spaced out, the tag cut off behind it")
        << "<command::x\n\ta='1'\r\n session_id = '5_7'  b=\"" << "5_7";
    // The byte order mark and everything before the root are passed over, including the comment,
    // whose session_id="1_1" must not be taken for the request's.
    QTest::newRow("behind a declaration, a comment and an instruction")
        << QChar(0xFEFF) + QStringLiteral("<?xml version=\"1.0\"?>\n<!-- <x session_id=\"1_1\"/> --><?p i?>"
                                          "<!DOCTYPE x><x session_id=\"5_7\"/>")
        << "5_7";
    // Only the root's own attributes count, not those of its children.
    QTest::newRow("none") << "<command::x a=\"1\"><y session_id=\"5_7\"/></command::x>" << "";
    QTest::newRow("inside another value") << "<command::x a=' session_id=\"5_7\"'/>" << "";
    // The closing quote is missing, so the value may be incomplete: a part such as "5_7" of a
    // longer id must not be used.
    QTest::newRow("cut off") << "<command::x a=\"1\" session_id=\"5_7" << "";
    QTest::newRow("cut off before") << "<command::x id=\"" + list << "";
    // The reference stands for an underscore, but it is not resolved here; a value that contains
    // one gives no id rather than a raw text.
    QTest::newRow("a reference") << "<command::x session_id=\"5&#95;7\"/>" << "";
    QTest::newRow("a document type with declarations")
        << "<!DOCTYPE x [<!ENTITY s \"5_7\">]><x session_id=\"5_7\"/>" << "";
    QTest::newRow("text before the root") << "x<command::x session_id=\"5_7\"/>" << "";
    // XML requires white space between attributes, so this start tag is malformed and yields
    // nothing.
    QTest::newRow("no space before it") << "<command::x a=\"1\"session_id=\"5_7\"/>" << "";
}

// A request's session is found at its root's start tag without a tree,
// wherever the client put it among the root's attributes.
void tst_CmdParser::rootSessionBeforeReading()
{
    QFETCH(QString, text);
    QFETCH(QString, sessionId);
    QCOMPARE(RootSession::idIn(text), sessionId);
}

void tst_CmdParser::rootTagBeforeReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    QTest::newRow("empty") << "<command::x/>" << "command::x";
    QTest::newRow("with attributes and children") << "<command::x\n a=\"1\"><y/></command::x>" << "command::x";
    QTest::newRow("behind a declaration, a comment and a document type")
        << "<?xml version=\"1.0\"?><!-- <y/> --><!DOCTYPE x><command::x>" << "command::x";
    // Text before the first tag means that there is no root at the start, and the tag behind it is
    // not used.
    QTest::newRow("none") << "text <command::x/>" << "";
    // One character over the limit makes the name count as absent; it is not cut to the permitted
    // length.
    QTest::newRow("longer than any root") << "<" + QString(RootSession::kMaxLength + 1, 'x') + "/>" << "";
}

void tst_CmdParser::rootTagBeforeReading()
{
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QCOMPARE(RootSession::tagIn(text), tag);
}

void tst_CmdParser::pastTheNodeBound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("peer");
    // The label of the command made, or empty for none.
    QTest::addColumn<QString>("made");
    // The line logged, or empty for none.
    QTest::addColumn<QString>("logged");
    // One node over the bound, 301, made of the root, its two attributes and 298 empty elements.
    const int past = kMaxNodes + 1;
    QTest::newRow("at the bound") << withNodes("command::echo", kMaxNodes) << "127.0.0.1" << "echo" << "";
    // A refusal from the command is an ordinary answer, so no error is logged. The remote peer
    // makes no difference, as command::echo is not restricted.
    QTest::newRow("past it: the command's refusal") << withNodes("command::echo", past) << "10.1.2.3"
                                                     << "echo refused" << "";
    QTest::newRow("past it, the root behind a declaration and a comment")
        << "<?xml version=\"1.0\"?><!-- c -->" + withNodes("command::echo", past) << "127.0.0.1" << "echo refused"
        << "";
    QTest::newRow("past it: a command without a refusal") << withNodes("command::send_conclusion", past)
                                                          << "127.0.0.1" << ""
                                                          << QStringLiteral("more than %1 nodes").arg(kMaxNodes);
    // An unknown root and a restricted root from elsewhere are reported for what they are and not
    // as too many nodes, so size does not get a request around those checks.
    QTest::newRow("past it: an unknown root") << withNodes("command::nothing", past) << "127.0.0.1" << ""
                                              << "invalid tag: \"command::nothing\"";
    QTest::newRow("past it: a loopback-only root from elsewhere") << withNodes("command::set_root_perms", past)
                                                                   << "10.1.2.3" << ""
                                                                   << "taken only from the local machine";
    // The peer check is passed here, so the node bound is what remains to be logged: this factory
    // makes no refusal of its own.
    QTest::newRow("past it: a loopback-only root from the local machine")
        << withNodes("command::set_root_perms", past) << "127.0.0.1" << ""
        << QStringLiteral("more than %1 nodes").arg(kMaxNodes);
}

// A request of more nodes than a tree may hold is known by its root alone:
// its command's refusal, made with the session the frame checks, or none.
void tst_CmdParser::pastTheNodeBound()
{
    QFETCH(QString, text);
    QFETCH(QString, peer);
    QFETCH(QString, made);
    QFETCH(QString, logged);
    auto parser = makeParser();
    LogCapture capture;
    CommandFrame::Session session;
    std::unique_ptr<Command> command(parser->parse(text, QHostAddress(peer), &session));
    QCOMPARE(origin(command.get()), made);
    if (logged.isEmpty())
        QCOMPARE(capture.errors(), QStringList());
    else
        QVERIFY2(capture.errorCount(logged) == 1, qPrintable(capture.errors().join('\n')));
    // The refusal has to carry the session, because the frame checks it before the refusal is
    // answered. Rows without a command have nothing to check.
    if (command)
        QCOMPARE(session.requestSessionId, QStringLiteral("5_7"));
}

void tst_CmdParser::pastTheNodeBoundBuildsNoTree()
{
    // Calls the reading step by itself, because parse() returns only the command and would not
    // show whether a document had been built.
    const CmdParser::Request request =
        CmdParser::readRequest(withNodes("command::echo", kMaxNodes + 1), kLoopback);
    QVERIFY(request.tooManyNodes);
    // Too many nodes is a state apart from refused: the request can still reach its command's
    // refusal, for which the root and session below are kept although the document is empty.
    QVERIFY(!request.refused);
    QVERIFY(!request.document.hasChildNodes());
    QCOMPARE(request.root, QStringLiteral("command::echo"));
    QCOMPARE(request.sessionId, QStringLiteral("5_7"));

    // No upload's request is made without its tree.
    auto parser = makeParser();
    LogCapture capture;
    // A file factory has no refusal to offer, so the result is null and the bound is logged, even
    // though command::create_doc is registered for uploads.
    QVERIFY(!parser->parseFileCommand(withNodes("command::create_doc", kMaxNodes + 1), "./storage/input_1_2",
                                      kLoopback));
    QCOMPARE(capture.errorCount(QStringLiteral("more than %1 nodes").arg(kMaxNodes)), 1);
}

// The tests need an event loop but no windows, so they also run on a machine without a display.
QTEST_GUILESS_MAIN(tst_CmdParser)
#include "tst_cmdparser.moc"
