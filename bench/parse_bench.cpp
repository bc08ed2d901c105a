// Milliseconds per MiB to read a large well-formed request the way the
// command channel reads it (CmdParser::readRequest: the shape scan, the
// stream scan and the tree), next to two baselines over the same text in the
// same run: one plain pass over its characters, and Qt's stream reader
// alone; CmdParser::isSafeXml (the two scans without the tree) in between.
// A reader that turns slower than linear shows as a per-MiB figure that
// grows with the size.
//
//   parse_bench [--sizes MiB,MiB,...] [--repeat R]
//
// The request is a known root with rows of a few attributes each, with
// Cyrillic values, as a large listing a client sends; sizes 1, 4, 16 and 64
// MiB by default (64 is the command channel's frame bound). Each way runs R
// times (3 by default) per size; the best run counts. The time to free the
// tree is given on its own: the channel frees it on its own thread.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>
#include <memory>

#include "CmdParser/cmdparser.h"

namespace {

const double kMiB = 1048576.0;

// A row as a listing of materials carries it, numbered so no two are alike.
QString row(int n)
{
    return QStringLiteral("<row id=\"%1\" name=\"Бетон тяжёлый В%2\" code=\"ФССЦ-04.1.02.05-%3\" "
                          "unit=\"м3\" qty=\"%4.25\" price=\"5120.75\"/>\n")
        .arg(n)
        .arg(n % 40)
        .arg(n, 4, 10, QLatin1Char('0'))
        .arg(n % 1000);
}

// About mib MiB of text as its CP1251 bytes count (one byte a character).
QString request(double mib)
{
    QString text = QStringLiteral("<command::is_alive session_id=\"1_2\">\n");
    const int target = int(mib * kMiB);
    text.reserve(target + 256);
    for (int n = 0; text.size() < target; ++n)
        text += row(n);
    return text + QStringLiteral("</command::is_alive>\n");
}

// The best of repeat runs of work, in milliseconds.
double best(int repeat, const std::function<void()>& work)
{
    double result = 1e300;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        result = std::min(result, clock.nsecsElapsed() / 1e6);
    }
    return result;
}

int plainPass(const QString& text)
{
    int tags = 0;
    for (const QChar c : text)
        tags += c == QLatin1Char('<');
    return tags;
}

// The stream reader takes no name with "::", so it is given the text as the
// request scan gives it.
int streamOnly(const QString& text)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    int elements = 0;
    while (!reader.atEnd())
        elements += reader.readNext() == QXmlStreamReader::StartElement;
    return elements;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({"sizes", "Request sizes in MiB, comma-separated.", "MiB,...", "1,4,16,64"});
    options.addOption({"repeat", "Runs of each way per size; the best counts.", "R", "3"});
    options.process(app);
    const int repeat = std::max(1, options.value("repeat").toInt());

    QTextStream out(stdout);
    out << "size MiB | plain pass ms/MiB | stream reader ms/MiB | CmdParser::isSafeXml ms/MiB"
           " | CmdParser::readRequest ms/MiB | readRequest ms | freeing the tree ms\n";
    for (const QString& size : options.value("sizes").split(QLatin1Char(','))) {
        const QString text = request(size.toDouble());
        const double mib = text.size() / kMiB;
        volatile int sink = 0;
        const double plain = best(repeat, [&] { sink = plainPass(text); });
        const QString streamText = QString(text).replace(QLatin1String("::"), QLatin1String("__"));
        const double stream = best(repeat, [&] { sink = streamOnly(streamText); });
        QString reason;
        const double scans = best(repeat, [&] {
            if (!CmdParser::isSafeXml(text, &reason))
                qFatal("the request was refused");
        });
        double read = 1e300;
        double freeing = 1e300;
        for (int i = 0; i < repeat; ++i) {
            QElapsedTimer clock;
            clock.start();
            auto request = std::make_unique<CmdParser::Request>(
                CmdParser::readRequest(text, QHostAddress(QHostAddress::LocalHost)));
            read = std::min(read, clock.nsecsElapsed() / 1e6);
            if (request->refused || request->document.documentElement().isNull())
                qFatal("the request was not read");
            clock.restart();
            request.reset();
            freeing = std::min(freeing, clock.nsecsElapsed() / 1e6);
        }
        out << QString::asprintf("%8.1f | %17.1f | %20.1f | %26.1f | %29.1f | %14.0f | %19.0f\n", mib,
                                 plain / mib, stream / mib, scans / mib, read / mib, read, freeing);
        out.flush();
    }
    return 0;
}
