/*
 * Tracks files whose delivery broke and the breaker for the agent, in memory and mirrored to a
 * JSON file. A failure is counted by Failed, Hold then sets the time of the next try, and Waits
 * compares that time with the clock. Methods that change this state set m_dirty, and Save writes
 * only when it is set. SetStore chooses the path and loads from it, replacing whatever was in
 * memory, so it belongs before the first failure is recorded.
 */
#include "monitor/UHeldJobs.h"

#include "util/UErrors.h"
#include "util/UTextFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

// Save writes this number and Load drops a file that carries another one, so changing it discards
// the state stored by earlier runs.
constexpr int kStoreVersion = 1;

QJsonValue TimeJson(const QDateTime& when) {
    return when.isValid() ? QJsonValue(when.toUTC().toString(Qt::ISODateWithMs))
                          : QJsonValue(QJsonValue::Null);
}

// The null that TimeJson writes for an invalid time is no string, so it comes back as an invalid
// time and a job without a wait stays without one.
QDateTime TimeFromJson(const QJsonValue& value) {
    if (!value.isString())
        return {};
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// A count that a damaged file cannot make negative or absurd.
int CountFromJson(const QJsonValue& value) {
    // A missing or non-numeric value reads as 0. So -3 and 2000000 both give 0, while 2.7 is cut
    // to 2.
    const double count = value.toDouble();
    return count >= 0 && count <= 1e6 ? int(count) : 0;
}

} // namespace

// "log.TXT" gives "log.held.json" and "log.dat" gives "log.dat.held.json". An empty name gives an
// empty path, which Save and Load take as nothing to keep.
QString HeldStoreBeside(const QString& logFileName) {
    if (logFileName.isEmpty())
        return {};
    QString base = logFileName;
    if (base.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
        base.chop(4);
    return base + QStringLiteral(".held.json");
}

// With 30 s and a cap of 600 s, holds 1 to 5 wait 30, 60, 120, 240 and 480 s; the sixth would
// reach 960 and is cut to 600. The loop ends once the cap is reached, so a huge count neither
// overflows nor takes long.
std::chrono::seconds TBackoff::After(int holds) const {
    std::chrono::seconds wait = first;
    for (int i = 1; i < holds && wait < cap; ++i)
        wait *= 2;
    return std::min(wait, cap);
}

THeldJobs::THeldJobs(Clock clock, TBackoff backoff)
    : m_clock(std::move(clock)), m_backoff(backoff) {}

QDateTime THeldJobs::Now() const {
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void THeldJobs::SetStore(const QString& path) {
    // Loading the same path again would throw away changes not yet saved.
    if (path == m_store)
        return;
    m_store = path;
    Load();
}

bool THeldJobs::Waits(const QString& filePath, const TFileStamp& stamp) {
    const auto it = m_jobs.find(filePath);
    if (it == m_jobs.end())
        return false;
    if (it->stamp != stamp) {
        // Replaced by its writer: a new job.
        m_jobs.erase(it);
        m_dirty = true;
        return false;
    }
    // A job that failed but was never held has no nextTry and does not wait; a held one is free
    // from the very moment nextTry is reached.
    return it->Held() && Now() < it->nextTry;
}

// The pointer leads into m_jobs, so it must not be kept across a call that adds or removes jobs.
const THeldJob* THeldJobs::Find(const QString& filePath) const {
    const auto it = m_jobs.constFind(filePath);
    return it == m_jobs.cend() ? nullptr : &*it;
}

THeldJob& THeldJobs::Failed(const QString& filePath, const QString& folderPath,
                            const TFileStamp& stamp, const QString& reason, bool* firstFailure) {
    auto it = m_jobs.find(filePath);
    // A changed stamp counts as a first failure too: the insert below replaces the old entry, so
    // attempts and holds start from 0 again. The returned reference points into m_jobs and holds
    // only until the table changes.
    const bool first = it == m_jobs.end() || it->stamp != stamp;
    if (first) {
        THeldJob job;
        job.filePath = filePath;
        job.stamp = stamp;
        job.since = Now();
        it = m_jobs.insert(filePath, job);
    }
    it->folderPath = folderPath;
    it->reason = reason;
    ++it->attempts;
    if (firstFailure)
        *firstFailure = first;
    m_dirty = true;
    return *it;
}

void THeldJobs::Hold(THeldJob& job) {
    // Counted before the wait is worked out, so the first hold asks for After(1), the shortest
    // wait.
    ++job.holds;
    job.nextTry = Now().addSecs(m_backoff.After(job.holds).count());
    m_dirty = true;
}

void THeldJobs::Forget(const QString& filePath) {
    if (m_jobs.remove(filePath))
        m_dirty = true;
}

void THeldJobs::ForgetAllBut(const QList<TFoundFile>& found) {
    if (m_jobs.isEmpty())
        return;
    // A set keeps the check of each job quick, however many files the scan found.
    QSet<QString> present;
    present.reserve(found.size());
    for (const TFoundFile& entry : found)
        present.insert(entry.filePath);
    if (m_jobs.removeIf([&](auto it) { return !present.contains(it.key()); }) > 0)
        m_dirty = true;
}

void THeldJobs::RetryNow() {
    const QDateTime now = Now();
    for (THeldJob& job : m_jobs) {
        if (job.Held() && job.nextTry > now) {
            // The time becomes now rather than invalid, so the job still counts as held. Its holds
            // stay as well: if it fails and is held again, the wait goes on growing from where it
            // was.
            job.nextTry = now;
            m_dirty = true;
        }
    }
    if (m_breaker.open && m_breaker.nextTrial > now) {
        m_breaker.nextTrial = now;
        m_dirty = true;
    }
}

void THeldJobs::UseAgent(const QString& remoteHost) {
    if (m_breaker.remoteHost == remoteHost)
        return;
    // Another agent may take what this one broke.
    if (!m_breaker.remoteHost.isEmpty())
        RetryNow();
    // The reset comes after RetryNow and drops the old agent's trials and brokenInARow. With the
    // same address the early return keeps a breaker loaded from disk as it was, open or not.
    m_breaker = TAgentBreaker();
    m_breaker.remoteHost = remoteHost;
    m_dirty = true;
}

bool THeldJobs::TrialDue() const {
    return m_breaker.open && Now() >= m_breaker.nextTrial;
}

void THeldJobs::TrialFailed() {
    // The call that opens the breaker leaves trials at 0 and waits After(1), 30 s by default; the
    // next failed trial makes it 1 and waits After(2), 60 s.
    if (m_breaker.open)
        ++m_breaker.trials;
    m_breaker.open = true;
    m_breaker.nextTrial = Now().addSecs(m_backoff.After(m_breaker.trials + 1).count());
    m_dirty = true;
}

void THeldJobs::Close() {
    if (!m_breaker.open && m_breaker.brokenInARow == 0)
        return;
    // The address survives the reset, so the next UseAgent with the same host finds nothing to
    // change.
    const QString host = m_breaker.remoteHost;
    m_breaker = TAgentBreaker();
    m_breaker.remoteHost = host;
    m_dirty = true;
}

QList<TQueueHeld> THeldJobs::Snapshot() const {
    QList<TQueueHeld> held;
    held.reserve(m_jobs.size());
    for (const THeldJob& job : m_jobs)
        held.append({job.filePath, job.folderPath, QString(), job.attempts, job.reason,
                     job.since.toLocalTime(),
                     job.nextTry.isValid() ? job.nextTry.toLocalTime() : QDateTime()});
    // The hash has no fixed order; the path decides between equal times, so the list does not jump
    // about from one snapshot to the next.
    std::sort(held.begin(), held.end(), [](const TQueueHeld& a, const TQueueHeld& b) {
        if (a.since != b.since)
            return a.since < b.since;
        return a.filePath < b.filePath;
    });
    return held;
}

QString THeldJobs::Save() {
    if (!m_dirty || m_store.isEmpty())
        return {};
    QJsonArray jobs;
    for (const THeldJob& job : std::as_const(m_jobs)) {
        // Size and modification time are written as text to keep every digit: a JSON number read
        // as a double is exact only up to 2^53, and a stamp that differs by one would make the job
        // a new one.
        jobs.append(QJsonObject{
            {QStringLiteral("file"), job.filePath},
            {QStringLiteral("folder"), job.folderPath},
            {QStringLiteral("attempts"), job.attempts},
            {QStringLiteral("holds"), job.holds},
            {QStringLiteral("reason"), job.reason},
            {QStringLiteral("since"), TimeJson(job.since)},
            {QStringLiteral("nextTry"), TimeJson(job.nextTry)},
            {QStringLiteral("size"), QString::number(job.stamp.size)},
            {QStringLiteral("modifiedNs"), QString::number(job.stamp.modifiedNs)},
        });
    }
    const QJsonObject agent{
        {QStringLiteral("remoteHost"), m_breaker.remoteHost},
        {QStringLiteral("open"), m_breaker.open},
        {QStringLiteral("trials"), m_breaker.trials},
        {QStringLiteral("nextTrial"), TimeJson(m_breaker.nextTrial)},
        {QStringLiteral("brokenInARow"), m_breaker.brokenInARow},
    };
    const QJsonObject root{{QStringLiteral("version"), kStoreVersion},
                           {QStringLiteral("agent"), agent},
                           {QStringLiteral("jobs"), jobs}};
    try {
        // Whole or not at all: a run that dies while writing leaves the last state.
        ReplaceFileContent(m_store, QJsonDocument(root).toJson(QJsonDocument::Indented));
        // Reached only when the write succeeded; after an exception the flag stays set, so a later
        // Save tries again.
        m_dirty = false;
        return {};
    } catch (const std::exception& e) {
        return ErrorMessage(e);
    }
}

void THeldJobs::Load() {
    m_jobs.clear();
    m_breaker = TAgentBreaker();
    m_dirty = false;
    if (m_store.isEmpty())
        return;
    QFile file(m_store);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error{};
    // Reads at most 16 MiB (1 << 24 bytes); a longer document is cut there, fails to parse and
    // counts as empty.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 24), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        document.object().value(QStringLiteral("version")).toInt() != kStoreVersion)
        return;
    const QDateTime now = Now();
    // A clock set back meanwhile must not hold a job for longer than the longest wait.
    const QDateTime latest = now.addSecs(m_backoff.cap.count());
    // An invalid time passes unchanged. With the default cap, a nextTry two hours ahead becomes
    // ten minutes from now.
    const auto bounded = [&](const QDateTime& when) {
        return when.isValid() && when > latest ? latest : when;
    };
    const QJsonObject root = document.object();
    for (const QJsonValue& value : root.value(QStringLiteral("jobs")).toArray()) {
        const QJsonObject object = value.toObject();
        THeldJob job;
        job.filePath = object.value(QStringLiteral("file")).toString();
        if (job.filePath.isEmpty())
            continue;
        job.folderPath = object.value(QStringLiteral("folder")).toString();
        job.attempts = CountFromJson(object.value(QStringLiteral("attempts")));
        job.holds = CountFromJson(object.value(QStringLiteral("holds")));
        job.reason = object.value(QStringLiteral("reason")).toString();
        job.since = TimeFromJson(object.value(QStringLiteral("since")));
        job.nextTry = bounded(TimeFromJson(object.value(QStringLiteral("nextTry"))));
        job.stamp.size = object.value(QStringLiteral("size")).toString().toLongLong();
        job.stamp.modifiedNs = object.value(QStringLiteral("modifiedNs")).toString().toLongLong();
        if (!job.since.isValid())
            job.since = now;
        m_jobs.insert(job.filePath, job);
    }
    const QJsonObject agent = root.value(QStringLiteral("agent")).toObject();
    m_breaker.remoteHost = agent.value(QStringLiteral("remoteHost")).toString();
    m_breaker.open = agent.value(QStringLiteral("open")).toBool();
    m_breaker.trials = CountFromJson(agent.value(QStringLiteral("trials")));
    m_breaker.nextTrial = bounded(TimeFromJson(agent.value(QStringLiteral("nextTrial"))));
    m_breaker.brokenInARow = CountFromJson(agent.value(QStringLiteral("brokenInARow")));
    // An open breaker needs a valid time for TrialDue to compare with; now makes the trial due at
    // once.
    if (m_breaker.open && !m_breaker.nextTrial.isValid())
        m_breaker.nextTrial = now;
}
