#pragma once
// What the benchmarks share: their command line, waiting on the Qt event loop, a median, a plain
// readdir walk, and what a POSIX-only benchmark does on Windows.

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The whole number after the first `name` on the command line, or fallback.
int Option(const QStringList& args, const char* name, int fallback);
// The text after the first `name`, or fallback.
QString TextOption(const QStringList& args, const char* name, const QString& fallback = {});
// The words that pick what to run: every argument after the program's name that neither is an
// option ("--name") nor is an option's value. Every option takes one value.
QStringList Cases(const QStringList& args);

// Runs the event loop (no busy waiting) until done holds, looked at every `check`, or the time is
// up; whether done holds.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
              std::chrono::milliseconds check = std::chrono::milliseconds(5));

// The middle value; for an even count, the mean of the two middle ones.
double Median(std::vector<double> values);

// For a benchmark built on Windows that times plain POSIX calls beside ours: says it runs
// elsewhere only ("scan_bench runs on POSIX systems only"); the exit status for main.
int RunsElsewhereOnly(const char* program, const char* systems);

#ifndef _WIN32
// What a program written directly on readdir does: one listing per folder, each entry's type
// taken from it. Counts the regular files whose names end in suffix and are longer than it (all
// regular files for an empty suffix); path is the tree's root, and is as it was at the end.
std::size_t ReaddirWalk(std::string& path, std::string_view suffix = {});
#endif
