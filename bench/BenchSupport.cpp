/*
 * Reads benchmark arguments, waits on a Qt event loop, takes medians and counts files in a tree.
 * No state is kept between calls; the recursive tree walk shares one path buffer with its nested
 * calls.
 */
#include "bench/BenchSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <dirent.h>
#endif

int Option(const QStringList& args, const char* name, int fallback) {
    const qsizetype at = args.indexOf(QString::fromLatin1(name));
    // A name that comes last has no value after it and gives the fallback; text that is not a
    // number gives 0.
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

QString TextOption(const QStringList& args, const char* name, const QString& fallback) {
    const qsizetype at = args.indexOf(QString::fromLatin1(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

QStringList Cases(const QStringList& args) {
    QStringList cases;
    for (qsizetype i = 1; i < args.size(); ++i) {
        // Skips the option's value too: "--rounds 7 tree" leaves only "tree".
        if (args[i].startsWith(QStringLiteral("--")))
            ++i;
        else
            cases << args[i];
    }
    return cases;
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
              std::chrono::milliseconds check) {
    QEventLoop loop;
    QTimer checker;
    QObject::connect(&checker, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    checker.start(check);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    // A condition that already holds returns without entering the loop.
    if (!done())
        loop.exec();
    return done();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Needs at least one value. Four sorted values average indexes 1 and 2; five take index 2.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int RunsElsewhereOnly(const char* program, const char* systems) {
    std::printf("%s runs on %s only\n", program, systems);
    return 0;
}

#ifndef _WIN32
std::size_t ReaddirWalk(std::string& path, std::string_view suffix) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return 0;
    std::size_t files = 0;
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Following "." or ".." would make the recursion endless.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (entry->d_type == DT_REG) {
            if (suffix.empty())
                ++files;
            else if (const std::string_view whole(name);
                     whole.size() > suffix.size() && whole.ends_with(suffix))
                ++files;
        } else if (entry->d_type == DT_DIR) {
            subfolders.emplace_back(name);
        }
    }
    ::closedir(dir);
    // Descending only after closedir keeps one directory open at a time, however deep the tree.
    for (const std::string& name : subfolders) {
        const std::size_t size = path.size();
        path += '/';
        path += name;
        files += ReaddirWalk(path, suffix);
        // Cuts the path back to this folder for the next subfolder and for the caller.
        path.resize(size);
    }
    return files;
}
#endif
