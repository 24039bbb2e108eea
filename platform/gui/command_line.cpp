// SPDX-License-Identifier: MIT
#include "platform/gui/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The options that QGuiApplication and QApplication read themselves, with a
// value or without. They take a single dash, and Qt reads them with two too.
const QStringList kQtOptionsWithValue{
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "qwindowicon",
    "qwindowtitle",
    "display",
    "geometry",
    "style",
    "stylesheet",
    "session",
    "name",
    "title",
    "qmljsdebugger",
};
const QStringList kQtFlags{"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// Qt's options are listed by --help-all only. Their one description stays in
// this layer, which accepts them on Qt's behalf: it tells of the toolkit, not
// of the program.
void AddQtOptions(QCommandLineParser& parser, bool listed) {
    const auto add = [&](QCommandLineOption option) {
        if (!listed)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    };
    for (const QString& name : kQtOptionsWithValue)
        add(QCommandLineOption(name, QStringLiteral("Qt's own option."), QStringLiteral("value")));
    for (const QString& name : kQtFlags)
        add(QCommandLineOption(name, QStringLiteral("Qt's own option.")));
}

QString ProgramName(const QStringList& arguments) {
    if (!QCoreApplication::applicationName().isEmpty())
        return QCoreApplication::applicationName();
    return arguments.isEmpty() ? QString() : QFileInfo(arguments.front()).fileName();
}

CCommandLineInfo Parse(const QStringList& arguments, const QString& description,
                       const QString& filesDescription, const QString& version,
                       bool listQtOptions) {
    QCommandLineParser parser;
    // Qt's own options are written with one dash: "-platform" is one option,
    // not the letters p, l, a, ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(description);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption showVersion = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"), filesDescription,
                                 QStringLiteral("[FILE...]"));
    AddQtOptions(parser, listQtOptions);

    CCommandLineInfo info;
    if (!parser.parse(arguments)) {
        info.action = CCommandLineInfo::Action::Fail;
        info.output = parser.errorText() + QLatin1Char('\n');
        return info;
    }
    if (parser.isSet(QStringLiteral("help-all")) && !listQtOptions)
        return Parse(arguments, description, filesDescription, version, true);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        info.action = CCommandLineInfo::Action::ShowHelp;
        info.output = parser.helpText();
        return info;
    }
    if (parser.isSet(showVersion)) {
        info.action = CCommandLineInfo::Action::ShowVersion;
        info.output = ProgramName(arguments) + QLatin1Char(' ') + version + QLatin1Char('\n');
        return info;
    }
    for (const QString& file : parser.positionalArguments())
        info.files.emplace_back(file.toStdString());
    return info;
}

} // namespace

CCommandLineInfo ParseCommandLine(const QStringList& arguments, const QString& description,
                                  const QString& filesDescription, const QString& version) {
    return Parse(arguments, description, filesDescription, version, false);
}
