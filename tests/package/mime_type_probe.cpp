// SPDX-License-Identifier: MIT
// How a desktop program sees files through the shared MIME database (as Qt
// reads it, from XDG_DATA_HOME and XDG_DATA_DIRS):
//   mime_type_probe file PATH   prints the type of PATH by its content alone,
//                               by its name alone and by both, and which
//                               compressed type the latter is a kind of
//                               (bzip2, gzip, xz, zstd, or - for none)
//   mime_type_probe type NAME   prints the type NAME stands for (an alias
//                               gives its type)
#include <cstdio>
#include <utility>

#include <QCoreApplication>
#include <QMimeDatabase>

namespace {

// The compressed file types of the shared MIME database, each with the short
// name the probe prints for it.
const std::pair<const char*, const char*> kCompressedTypes[] = {
    {"application/x-bzip2", "bzip2"},
    {"application/gzip", "gzip"},
    {"application/x-xz", "xz"},
    {"application/zstd", "zstd"},
};

const char* CompressedKind(const QMimeType& type) {
    for (const auto& [name, kind] : kCompressedTypes) {
        if (type.inherits(QString::fromLatin1(name)))
            return kind;
    }
    return "-";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: mime_type_probe file PATH | type NAME\n");
        return 2;
    }
    const QMimeDatabase database;
    if (arguments.at(1) == QLatin1String("type")) {
        const QMimeType type = database.mimeTypeForName(arguments.at(2));
        std::printf("%s\n", qPrintable(type.isValid() ? type.name() : QStringLiteral("unknown")));
        return 0;
    }
    const QString path = arguments.at(2);
    const QMimeType byContent = database.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    const QMimeType byName = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QMimeType byBoth = database.mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    std::printf("%s %s %s %s\n", qPrintable(byContent.name()), qPrintable(byName.name()),
                qPrintable(byBoth.name()), CompressedKind(byBoth));
    return 0;
}
