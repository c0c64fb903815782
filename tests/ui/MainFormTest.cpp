/*
 * Drives the main window through its named controls and checks what reaches the settings file, the
 * log view, the tray, the error boxes and an agent that records its connections. The base fixture
 * builds the window from a configuration, with fakes for boxes and file dialogs and, where a test
 * asks, for deliveries; whatever the window is to start with must be set before MakeForm. Network
 * work is done on a worker thread and its results return through the event loop, so tests run
 * events until a condition holds, or call WaitForWorker, before they look. Derived fixtures halt
 * creation early, prepare automatic sending, open the queue tab, send by hand or keep a log file.
 */
#include "ui/UMainForm.h"

#include "config/UConfigJson.h"
#include "monitor/UMonitorSettings.h"
#include "monitor/UZorvoDeliveryClient.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"
#include "util/UErrors.h"
#include "util/ULog.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <sys/stat.h>

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// The list is joined first and quoted as a whole, so the items a and b print as "a, b" within a
// single pair of quotes.
void PrintTo(const QStringList& list, std::ostream* os) {
    PrintTo(list.join(QStringLiteral(", ")), os);
}
void PrintTo(const TMonitorSettings& settings, std::ostream* os) {
    *os << '{';
    for (const QString& text : {settings.serverHost, settings.serverPort, settings.monitoredFolder,
                                settings.monitoredExtensions}) {
        PrintTo(text, os);
        *os << ", ";
    }
    *os << std::boolalpha << settings.monitoring << '}';
}

namespace {

using namespace std::chrono_literals;

// What one box said when it opened. The record stays after the box is closed, so a test can count
// the boxes of its whole run.
struct ShownBox {
    QString title;
    QString text;
};

// Records every box opened; a box stays open until the test closes it.
class FakePresenter final : public IMessagePresenter {
public:
    // Keeps the closing callback instead of calling it, so for the window the box stays open until
    // CloseBox runs that callback. Null is returned because no widget is made.
    QWidget* OpenError(QWidget*, const QString& title, const QString& text,
                       std::function<void()> closed) override {
        boxes.push_back({title, text});
        m_closers.push_back(std::move(closed));
        return nullptr;
    }
    // The user presses OK on the box opened last.
    void CloseBox() {
        ASSERT_FALSE(m_closers.empty());
        // The callback leaves the list before it runs: closing one box may open the next one at
        // once, and that adds a new callback to the same list.
        auto closed = std::move(m_closers.back());
        m_closers.pop_back();
        closed();
    }
    // Counts the callbacks not yet run, that is, the boxes still open; boxes.size() counts the
    // closed ones as well.
    std::size_t openBoxes() const { return m_closers.size(); }
    std::vector<ShownBox> boxes;

private:
    std::vector<std::function<void()>> m_closers;
};

// Answers at once with the path a test has put in the field and counts the questions. An empty
// path plays the part of a cancelled dialog.
class FakeDialogs final : public IFileDialogs {
public:
    QString ChooseFile(QWidget*) override {
        ++fileCalls;
        return file;
    }
    QString ChooseFolder(QWidget*) override {
        ++folderCalls;
        return folder;
    }
    QString file;
    QString folder;
    int fileCalls = 0;
    int folderCalls = 0;
};

// Delivers as told, on the worker's thread; probes for real.
class FakeDelivery final : public IDeliveryClient {
public:
    // May raise EFileError, as opening an unopenable file does.
    using Behaviour = std::function<TDeliveryOutcome(const QString& fileName)>;
    explicit FakeDelivery(Behaviour behaviour) : m_behaviour(std::move(behaviour)) {}
    // A real client makes the probe, so whether the window goes online still depends on something
    // listening at the agent's address, even while the deliveries are scripted.
    TDeliveryOutcome Probe(const TAgentAddress& agent) override {
        return NewZorvoDeliveryClient()->Probe(agent);
    }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString&) override {
        // An EFileError thrown by the behaviour is turned into a CannotOpen outcome here, so the
        // caller receives a result and no exception. Other exceptions are not caught.
        try {
            return m_behaviour(fileName);
        } catch (const EFileError& e) {
            return TDeliveryOutcome::Raised(TDeliveryOutcome::Kind::CannotOpen, e);
        }
    }

private:
    Behaviour m_behaviour;
};

// What the window logs after a failure caused by this port text.
QString BadPortLine(const QString& port) {
    // The port is taken as text because the field may hold something that is no number:
    // BadPortLine("abc") quotes abc just as it was typed.
    return QStringLiteral("Não foi possível usar o agente: a porta do agente deve ser um número de "
                          "1 a 65535 (\"%1\"). Corrija o host e a porta do agente.")
        .arg(port);
}

// The error number comes from asio because systems number a refused connection differently. The
// text has two lines, as the connection test logs it.
QString RefusedMessage() {
    return QStringLiteral("Socket Error # %1\nConnection refused.")
        .arg(int(asio::error::connection_refused));
}

// Runs the event loop until done() holds or the time is up.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = 5000ms) {
    // Also serves as a plain wait: with a condition that is always false it runs events for the
    // whole limit and returns false, which such callers ignore.
    QDeadlineTimer deadline(limit);
    // Each round handles events for at most 20 ms and then asks again, so a condition is noticed
    // soon after it comes true, even under a steady flow of events.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so that a condition met in the last round before the
    // deadline still counts.
    return done();
}

// Owns all that a window works with, inside a temporary folder of its own. Nothing is shown or
// created until a test calls MakeForm, which leaves room to change the configuration, the limits
// and the log file name first.
class MainFormTest : public testing::Test {
protected:
    MainFormTest()
        : configFile(dir.filePath(QStringLiteral("ZorvoClient.json"))), config(configFile),
          autostartFolder(dir.filePath(QStringLiteral("autostart"))),
          appFileName(dir.filePath(QStringLiteral("Zorvo Client/ZorvoClient"))) {}

    // Server settings pointing at the agent.
    void UseAgent(const RecordingAgent& agent) {
        // Call it before MakeForm: creation copies host and port into the window's fields and
        // probes that address.
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = agent.port();
    }

    // Writes the settings, then removes the file so that any later save shows up.
    void PrepareSettingsAndWatchForSaves() {
        // The file must have been written for its removal to succeed, so this also proves that the
        // path can be written. From here on, the file's existence means that the window saved. A
        // failed ASSERT leaves only this helper; the test itself goes on.
        config.Save();
        ASSERT_TRUE(QFile::remove(configFile));
    }

    // Builds a window from the fixture's present state and makes it the current one. With no
    // deliveryClient given, sends go to the agent's real address. When a window already exists,
    // the new one is built before the old one is destroyed, so tests that must not have both alive
    // call form.reset() first. The short intervals some tests pass, such as 20 ms, replace the 3 s
    // between the monitor's scans.
    TMainForm& MakeForm(bool trayAvailable = true,
                        std::shared_ptr<IDeliveryClient> deliveryClient = nullptr,
                        std::chrono::milliseconds monitorInterval = 3000ms) {
        TMainFormServices services;
        services.presenter = presenter;
        services.dialogs = dialogs;
        services.autostart = std::make_shared<TXdgAutostart>(autostartFolder);
        services.deliveryClient = std::move(deliveryClient);
        services.trayAvailable = trayAvailable;
        services.monitorInterval = monitorInterval;
        services.logView = logViewLimit;
        services.logFileName = logFileName;
        // Stands in for the desktop: the folder is recorded and openFolderWorks is given as the
        // answer. The flag is read at each call, so a test can change it while the window lives.
        services.openFolder = [this](const QString& folder) {
            openedFolders << folder;
            return openFolderWorks;
        };
        form = std::make_unique<TMainForm>(config, appFileName, std::move(services));
        return *form;
    }

    // Everything sent to the worker so far has been done, and what it said has been shown.
    void WaitForWorker() {
        // Sends a marker round the same way as real work. The worker reaches it after the tasks
        // posted before it, and it then queues a call to the window's thread, behind the results
        // those tasks have queued there. Once back is true, both queues have been worked through
        // up to the marker.
        bool back = false;
        // The window is the context of the queued call, so Qt drops the call if the window is
        // destroyed before it is delivered.
        form->Monitor().Post([&back, context = form.get()] {
            QMetaObject::invokeMethod(
                context, [&back] { back = true; }, Qt::QueuedConnection);
        });
        // Reports a worker that does not answer within the default 5 s. The ASSERT ends this
        // helper only, not the test that called it.
        ASSERT_TRUE(ProcessEventsUntil([&] { return back; }));
    }

    // Looks a control up by its type and object name. A name that is not found, or belongs to
    // another type, fails the test with that name and gives null. The object names are therefore
    // part of what the tests rely on.
    template <class T> T* Find(const char* name) const {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QString LogText() const { return Find<QPlainTextEdit>("mmoLogs")->toPlainText(); }
    // Read from the disk at each call, so it shows what was really stored and not what the window
    // holds in memory.
    QString SavedSettings() const { return QString::fromUtf8(TempDir::read(configFile)); }
    QString AutostartEntry() const {
        return dir.filePath(QStringLiteral("autostart/ZorvoClient.desktop"));
    }

    // Declaration order counts here. Members are built from top to bottom, and the paths below are
    // made from dir, then config from configFile. They are destroyed in reverse, so form, the last
    // one, goes while the configuration and the folder it uses still exist.
    TempDir dir;
    QString configFile;
    // The window works on this very object: tests change fileName under a live window and then
    // read back from here the settings it changed.
    TConfigJson config;
    QString autostartFolder;
    QString appFileName;
    // Shared with the window, so a test can read the boxes and press OK on them while the window
    // is in use.
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    // Handed over by MakeForm, so a test that wants a shorter log view sets it beforehand.
    TLogViewLimit logViewLimit;
    // Empty: no log file.
    QString logFileName;
    // What the window asked the desktop to open, and whether it could.
    QStringList openedFolders;
    bool openFolderWorks = true;
    std::unique_ptr<TMainForm> form;
};

// --- Layout -------------------------------------------------------------------------------------

struct ControlCase {
    const char* name;
    const char* parent;
    QRect geometry; // labels: only the position counts
    // Null where this table does not check the text.
    const char* caption;
    bool enabled;
};

// Positions count from the parent's corner, as Qt's geometry does: btnConnect at 247, 28 is
// measured on its tab page, btnHide at 337, 331 on the window. A width of 0 marks a label and
// selects the check by position alone. A control added to the window needs a row of its own here
// to be covered.
const ControlCase kControls[] = {
    {"lbServidor", "tsConnection", {8, 8, 0, 0}, "Servidor", true},
    {"eServerHost", "tsConnection", {8, 29, 146, 23}, "", true},
    {"lbPorta", "tsConnection", {168, 9, 0, 0}, "Porta", true},
    {"eServerPort", "tsConnection", {168, 29, 73, 23}, "4000", true},
    {"btnConnect", "tsConnection", {247, 28, 75, 25}, "Teste", true},
    {"lbStatus", "tsConnection", {338, 32, 0, 0}, "", true},
    {"Label1", "tsManualSend", {8, 8, 0, 0}, "Mensagem", true},
    {"eTextMessage", "tsManualSend", {8, 29, 360, 23}, "", true},
    {"btnSendTextMessage", "tsManualSend", {374, 28, 75, 25}, "Enviar", true},
    {"lbArquivo", "tsManualSend", {8, 72, 0, 0}, "Arquivo ", true},
    {"eFileMessage", "tsManualSend", {8, 93, 279, 23}, "", true},
    {"btnSelectFileMessage", "tsManualSend", {293, 92, 75, 25}, "Selecionar", true},
    {"btnSendFileMessage", "tsManualSend", {374, 92, 75, 25}, "Enviar", true},
    {"lbManualSendStatus", "tsManualSend", {8, 132, 0, 0}, "", true},
    {"cbMonitorForAutomaticSend",
     "tsAutomaticSend",
     {16, 27, 337, 17},
     "Monitorar pasta de arquivos para envio automático",
     true},
    {"lbMonitoredFolder", "tsAutomaticSend", {16, 50, 0, 0}, "Pasta monitorada", false},
    {"eMonitoredFolder", "tsAutomaticSend", {16, 71, 369, 23}, "", false},
    {"btnSelectMonitoredFolder", "tsAutomaticSend", {391, 70, 75, 25}, "Selecionar", false},
    {"lbMonitoredExtensions",
     "tsAutomaticSend",
     {16, 114, 0, 0},
     "Tipos de arquivos monitorados (.pdf, .txt, .etq, .cpm, ...)",
     false},
    {"eMonitoredExtensions", "tsAutomaticSend", {16, 135, 369, 23}, "", false},
    {"lbLogs", "tsLogs", {16, 19, 0, 0}, "Logs", false},
    {"mmoLogs", "tsLogs", {16, 40, 457, 177}, "", false},
    // Its caption names the platform's session; checked apart below.
    {"cbStartWithWindows", "tsSettings", {16, 23, 145, 17}, nullptr, true},
    {"cbStartMinimized", "tsSettings", {16, 46, 129, 17}, "Iniciar minimizado", true},
    {"tvQueue", "tsQueue", {8, 8, 477, 150}, nullptr, true},
    // The jobs the agent broke, below the printers.
    {"tvHeld", "tsQueue", {8, 164, 477, 84}, nullptr, true},
    // Off, like the monitored folder's controls, while the monitor is.
    {"btnSendNow", "tsQueue", {395, 256, 90, 25}, "Enviar agora", false},
    {"btnHide", "TMainForm", {337, 331, 75, 25}, "Ocultar", true},
    {"btnExit", "TMainForm", {418, 331, 75, 25}, "Finalizar", true},
};

// Tries the widget types in turn. QAbstractButton takes in push buttons and check boxes alike.
QString CaptionOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(widget))
        return memo->toPlainText();
    // For a widget of another type the result matches no caption in the table, not even an empty
    // one, so a wrong row fails instead of passing unnoticed.
    return QStringLiteral("?");
}

// A form whose creation stops at its first step, so the controls keep their designed state.
class DesignedLayout : public MainFormTest {
protected:
    // Port 70000 lies above 65535, the highest there is, so creation ends with a range check
    // error, before the probe and before the monitor could change the controls.
    void SetUp() override {
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = 70000;
        MakeForm();
    }
};

// Each control is checked for its parent, its place and its state. The size is checked in one of
// three ways: labels against their own size hint, check boxes by a minimum width, all others
// exactly.
TEST_F(DesignedLayout, ControlsHaveTheirParentsPositionsCaptionsAndStates) {
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        const QWidget* widget = Find<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        if (c.geometry.width() == 0) {
            EXPECT_EQ(widget->pos(), c.geometry.topLeft());
            // Labels size themselves to their captions.
            EXPECT_EQ(widget->size(), widget->sizeHint());
        } else if (qobject_cast<const QCheckBox*>(widget)) {
            // A check box may grow to the right where a wider face stands in for Segoe UI.
            EXPECT_EQ(widget->pos(), c.geometry.topLeft());
            EXPECT_EQ(widget->height(), c.geometry.height());
            // The wider of the two widths is expected: cbStartWithWindows is designed 145 wide, so
            // a caption that needs 160 must give 160, and one that needs 130 still gives 145.
            EXPECT_EQ(widget->width(), qMax(c.geometry.width(), widget->sizeHint().width()));
        } else {
            EXPECT_EQ(widget->geometry(), c.geometry);
        }
        // Creation has filled these by now.
        const bool filled = QByteArrayView(c.name) == "eServerHost" ||
                            QByteArrayView(c.name) == "eServerPort" ||
                            QByteArrayView(c.name) == "mmoLogs";
        if (!filled && c.caption != nullptr) {
            EXPECT_EQ(CaptionOf(widget), QString::fromUtf8(c.caption));
        }
        // Checked for the filled controls too: mmoLogs stays disabled although it already holds
        // the error line.
        EXPECT_EQ(widget->isEnabled(), c.enabled);
    }
}

// A button beside a field stands on the field's middle line, as its neighbours on the row do,
// and the buttons of a row are of one size.
TEST_F(DesignedLayout, ButtonsLineUpWithTheirFieldsAndNeighbours) {
    const struct {
        const char* field;
        std::vector<const char*> buttons;
    } rows[] = {
        {"eServerPort", {"btnConnect"}},
        {"eTextMessage", {"btnSendTextMessage"}},
        {"eFileMessage", {"btnSelectFileMessage", "btnSendFileMessage"}},
        {"eMonitoredFolder", {"btnSelectMonitoredFolder"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        // For eFileMessage, at top 93 and 23 high, the value compared below is 2 * 93 + 23 = 209.
        // Its buttons at top 92 and 25 high give 2 * 92 + 25 = 209 as well.
        const QRect field = Find<QWidget>(row.field)->geometry();
        // The first button of the row sets the size that the others must have; a row with one
        // button compares it with itself.
        const QSize size = Find<QWidget>(row.buttons.front())->size();
        for (const char* name : row.buttons) {
            SCOPED_TRACE(name);
            const QRect button = Find<QWidget>(name)->geometry();
            // Twice the centres, so that an odd height difference still compares exactly.
            EXPECT_EQ(button.top() * 2 + button.height(), field.top() * 2 + field.height());
            EXPECT_EQ(button.size(), size);
        }
    }

    // Each caption fits between the style's margins, in the font the window is designed for.
    // Offscreen under Wine, Qt finds no font at all among Wine's own (no Segoe UI, nothing in
    // its place) and measures every letter a whole em wide.
    const auto* connect = Find<QPushButton>("btnConnect");
    // QFontInfo names the face really in use, QFont the one asked for; when they differ, the
    // widths below say nothing about the design. The checks on position and size above need no
    // font and have run by now.
    if (QFontInfo(connect->font()).family() != connect->font().family())
        ZORVO_SKIP_UNDER_WINE("the Segoe UI font");
    for (const auto& row : rows)
        for (const char* name : row.buttons) {
            SCOPED_TRACE(name);
            const auto* push = Find<QPushButton>(name);
            // With a margin of 6, a button 75 wide has 75 - 12 = 63 pixels left for its caption.
            EXPECT_LE(push->fontMetrics().horizontalAdvance(push->text()) +
                          2 * push->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, push),
                      push->width());
        }
}

TEST_F(DesignedLayout, StartWithSessionBoxNamesThisPlatformsSession) {
    // Both captions can be checked on either platform because the style is an argument; only the
    // box itself depends on where the test runs.
    EXPECT_EQ(StartWithSessionCaption(PathStyle::Windows), "Iniciar com o Windows");
    EXPECT_EQ(StartWithSessionCaption(PathStyle::Posix), "Iniciar com a sessão");
    EXPECT_EQ(Find<QCheckBox>("cbStartWithWindows")->text(),
              StartWithSessionCaption(NativePathStyle()));
}

TEST_F(DesignedLayout, TabsComeInOrderAndSettingsStaysSelectedWhenCreationFails) {
    auto* pages = Find<QTabWidget>("pgcMain");
    EXPECT_EQ(pages->geometry(), QRect(0, 8, 497, 317));
    // Titles and object names are parallel lists in tab order, so a new or moved tab must be
    // entered at the same place in both.
    const QStringList titles = {"Conexão", "Envio manual",  "Envio automático",
                                "Logs",    "Configurações", "Fila"};
    const QStringList names = {"tsConnection", "tsManualSend", "tsAutomaticSend",
                               "tsLogs",       "tsSettings",   "tsQueue"};
    // An ASSERT, because the loop uses the tab number as an index into both lists.
    ASSERT_EQ(pages->count(), titles.size());
    for (int i = 0; i < pages->count(); ++i) {
        EXPECT_EQ(pages->tabText(i), titles[i]);
        EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
    }
    // A creation that runs to its end selects tsConnection instead, as the test with a reachable
    // agent shows.
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsSettings");
    // Compared from the end, since the line begins with a time stamp that changes from run to run.
    EXPECT_TRUE(LogText().endsWith(QStringLiteral("[ERRO] -> FormCreate(): Range check error")));
    // The failure came before the status was shown.
    EXPECT_TRUE(Find<QLabel>("lbStatus")->text().isEmpty());
}

TEST_F(DesignedLayout, WindowComponentsAndFonts) {
    EXPECT_EQ(form->windowTitle(), "Zorvo Client");
    EXPECT_EQ(form->size(), QSize(508, 362));
    // Equal limits pin the window to one size, which agrees with the absent maximise button below.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form->windowIcon().isNull());
    // QFont gives the family that was asked for, not the one found, so these checks hold on a
    // machine without the fonts too.
    EXPECT_EQ(form->font().family(), "Segoe UI");
    EXPECT_EQ(form->font().pixelSize(), 12);
    const QFont status = Find<QLabel>("lbStatus")->font();
    EXPECT_EQ(status.family(), "Tahoma");
    EXPECT_EQ(status.pixelSize(), 12);
    EXPECT_TRUE(status.bold());

    auto* logs = Find<QPlainTextEdit>("mmoLogs");
    EXPECT_TRUE(logs->isReadOnly());
    EXPECT_EQ(logs->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(logs->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(logs->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Keeps the two picker buttons out of the Tab order; the keyboard test below expects them to
    // be absent.
    EXPECT_EQ(Find<QPushButton>("btnSelectFileMessage")->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Find<QPushButton>("btnSelectMonitoredFolder")->focusPolicy(), Qt::NoFocus);

    // The tray says offline from the beginning: creation failed here before the agent was probed.
    EXPECT_EQ(form->TrayIcon1->toolTip(), "Zorvo Client - Serviço offline");
    EXPECT_EQ(form->TrayIcon1->contextMenu(), form->PopupMenu1);
    const QList<QAction*> items = form->PopupMenu1->actions();
    // The separator counts as an action, hence three. An ASSERT, because the items are then read
    // by index.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Abrir");
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "Finalizar");
}

TEST_F(DesignedLayout, KeyboardOrderRunsThroughEachTabThenTheButtons) {
    QStringList order;
    // The focus chain is a ring through the window's widgets. The walk starts at the tab widget
    // and ends when it comes round to it again; the condition stands at the end of the loop
    // because the start is also the stop.
    QWidget* widget = Find<QWidget>("pgcMain");
    do {
        // The tab widget's own parts (tab bar, scroll buttons) stand for it.
        if ((widget->focusPolicy() & Qt::TabFocus) && form->isAncestorOf(widget) &&
            !widget->objectName().startsWith(QStringLiteral("qt_")) &&
            !widget->objectName().startsWith(QStringLiteral("Scroll")))
            order << widget->objectName();
        // Taken for skipped widgets as well; moving on only after a match would leave the loop
        // standing on the first widget without Tab focus.
        widget = widget->nextInFocusChain();
    } while (widget != Find<QWidget>("pgcMain"));
    // The port comes before the host although it stands to the right of it. The two picker buttons
    // are left out because they take no focus.
    const QStringList expected = {"pgcMain",
                                  "eServerPort",
                                  "btnConnect",
                                  "eServerHost",
                                  "eTextMessage",
                                  "btnSendTextMessage",
                                  "eFileMessage",
                                  "btnSendFileMessage",
                                  "cbMonitorForAutomaticSend",
                                  "eMonitoredFolder",
                                  "eMonitoredExtensions",
                                  "mmoLogs",
                                  "cbStartWithWindows",
                                  "cbStartMinimized",
                                  "tvQueue",
                                  "tvHeld",
                                  "btnSendNow",
                                  "btnHide",
                                  "btnExit"};
    EXPECT_EQ(order, expected);
}

// --- Creation -----------------------------------------------------------------------------------

TEST_F(MainFormTest, ReachableAgentIsProbedWithAnEmptyConnectionAndShownOnline) {
    // The agent must listen before the window is made, since the probe goes out during creation.
    RecordingAgent agent;
    UseAgent(agent);
    MakeForm();
    // The answer shows as soon as it comes.
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->serverOK; }));
    auto* status = Find<QLabel>("lbStatus");
    EXPECT_EQ(status->text(), "Serviço online");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->size(), status->sizeHint());
    EXPECT_EQ(form->TrayIcon1->toolTip(), "Zorvo Client - Serviço online");
    // The probe connects and sends nothing, which is how Delivered, further down, tells probes
    // from deliveries.
    const auto connections = agent.waitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].size, 0u);
    EXPECT_EQ(Find<QLineEdit>("eServerHost")->text(), "127.0.0.1");
    EXPECT_EQ(Find<QLineEdit>("eServerPort")->text(), QString::number(agent.port()));
    EXPECT_EQ(Find<QTabWidget>("pgcMain")->currentWidget()->objectName(), "tsConnection");
    // Finding the agent at the start adds no line to the log.
    EXPECT_TRUE(LogText().isEmpty());
}

TEST_F(MainFormTest, UnreachableOrUnsetAgentIsShownOffline) {
    RecordingAgent agent;
    for (const bool emptyHost : {false, true}) {
        SCOPED_TRACE(emptyHost ? "empty host" : "nothing listening");
        // Takes a port and then gives up listening on it, so a connection there is refused.
        RecordingAgent stopped;
        stopped.stopListening();
        // With the empty host, the port of a listening agent is kept on purpose: a probe made in
        // spite of the empty host could then be seen at the end. The host is cleared afterwards
        // because UseAgent sets it.
        UseAgent(emptyHost ? agent : stopped);
        if (emptyHost)
            config.server.host.clear();
        MakeForm();
        // The status is to be read after the worker has dealt with the probe, not in the state
        // before the answer.
        WaitForWorker();
        EXPECT_FALSE(form->serverOK);
        auto* status = Find<QLabel>("lbStatus");
        EXPECT_EQ(status->text(), "Serviço offline");
        EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_TRUE(LogText().isEmpty());
    }
    // No probe was made for the empty host.
    EXPECT_TRUE(agent.waitForConnections(1, 300ms).empty());
}

TEST_F(MainFormTest, UnsetOptionsFireNoHandler) {
    config.automaticSend.monitoredFolder = dir.path();
    // Removing the file is what makes a save visible: a handler fired by loading the folder into
    // its field would write the file again.
    PrepareSettingsAndWatchForSaves();
    MakeForm();
    EXPECT_FALSE(QFile::exists(configFile)) << "the settings were saved";
    EXPECT_FALSE(QFile::exists(AutostartEntry()));
    // The folder's text is loaded even though the controls for monitoring stay disabled while the
    // box is not ticked.
    EXPECT_FALSE(Find<QLineEdit>("eMonitoredExtensions")->isEnabled());
    EXPECT_EQ(Find<QLineEdit>("eMonitoredFolder")->text(), dir.path());
    EXPECT_TRUE(form->isHidden()); // shown only by the main block
    form->ShowAtStart();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainFormTest, SetOptionsFireTheirHandlersAndDeliverRightAfterCreation) {
    RecordingAgent agent;
    UseAgent(agent);
    // Both files lie in a folder below the monitored one, whose name, Balcao, is sent as the
    // printer's name.
    const QString folder = dir.filePath(QStringLiteral("monitored"));
    const QString waiting =
        dir.write(QStringLiteral("monitored/Balcao/pedido.etq"), QByteArray("ETQ"));
    const QString companion = dir.write(QStringLiteral("monitored/Balcao/pedido.txt"), "TXT");
    config.automaticSend.active = true;
    config.automaticSend.monitoredFolder = folder;
    config.automaticSend.monitoredExtensions = QStringLiteral(".pdf, .etq");
    config.options.startWithWindows = true;
    PrepareSettingsAndWatchForSaves();
    // The expected content is made by saving the same settings through a second TConfigJson under
    // another name, so the test does not depend on the file's layout. The lambda is called on the
    // spot, before the window can touch config.
    const QString expectedSettings = [&] {
        TConfigJson copy(dir.filePath(QStringLiteral("expected.json")));
        copy.server = config.server;
        copy.automaticSend = config.automaticSend;
        copy.options = config.options;
        copy.Save();
        return QString::fromUtf8(TempDir::read(copy.fileName));
    }();

    MakeForm();

    // No events have been run since MakeForm, so the save took place during creation itself.
    EXPECT_EQ(SavedSettings(), expectedSettings);
    for (const char* name : {"lbMonitoredFolder", "eMonitoredFolder", "btnSelectMonitoredFolder",
                             "lbMonitoredExtensions", "eMonitoredExtensions"})
        EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
    const auto connections = agent.waitForConnections(2);
    ASSERT_EQ(connections.size(), 2u); // the probe, then the delivery
    EXPECT_EQ(connections[1].bytes(), FileMessage("pedido.etq", "ETQ", "Balcao"));
    // The agent may have the bytes before the worker has removed the files and reported back,
    // hence the wait before looking at the disk and the log.
    WaitForWorker();
    EXPECT_FALSE(QFile::exists(waiting));
    // pedido.txt goes together with pedido.etq, whose base name it shares, although .txt is not
    // among the monitored extensions; the agent gets no message for it.
    EXPECT_FALSE(QFile::exists(companion));
    EXPECT_TRUE(LogText().endsWith(
        QStringLiteral(": Arquivo pedido.etq enviado com sucesso para 127.0.0.1:%1")
            .arg(agent.port())));
    EXPECT_EQ(TempDir::read(AutostartEntry()), AutostartDesktopEntry(appFileName).toUtf8());
}

TEST_F(MainFormTest, HandlerFailureDuringCreationIsLoggedAndStopsCreation) {
    config.automaticSend.active = true;
    config.options.startWithWindows = true;
    // The folder "gone" does not exist, so the first attempt to save fails. Creation makes that
    // attempt when it ticks the monitor box.
    config.fileName = dir.filePath(QStringLiteral("gone/ZorvoClient.json"));
    MakeForm();
    // The monitor box's save failed inside creation: logged there, not shown in a box.
    EXPECT_TRUE(presenter->boxes.empty());
    const QStringList lines = LogText().split(u'\n');
    // One line and no more: the failure is logged once, and the later steps that could have added
    // lines are not reached.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(": [ERRO] -> FormCreate(): Cannot create file")))
        << lines[0].toStdString();
    // The box keeps its tick although its handler failed, for the tick comes before the save.
    EXPECT_TRUE(Find<QCheckBox>("cbMonitorForAutomaticSend")->isChecked());
    // The steps after it did not run.
    EXPECT_FALSE(Find<QCheckBox>("cbStartWithWindows")->isChecked());
    EXPECT_FALSE(QFile::exists(AutostartEntry()));
    EXPECT_EQ(Find<QTabWidget>("pgcMain")->currentWidget()->objectName(), "tsSettings");
}

// The time stamp of a window log line under the regional settings, as a pattern.
QString StampPattern() {
    // Starts from a real stamp of a fixed date. Escaping has to come before the digits are
    // replaced, or it would escape the backslashes of the pattern too. A region that writes
    // 01/01/2000 gives \d\d, an escaped slash, \d\d, an escaped slash and \d\d\d\d.
    QString stamp = QRegularExpression::escape(
        TLog::TimeStamp(QDateTime(QDate(2000, 1, 1), QTime()), QLocale::system()));
    // Each digit becomes one \d, so the pattern asks for as many digits as the model date has;
    // separators and other letters must match as they are.
    stamp.replace(QRegularExpression(QStringLiteral("\\d")), QStringLiteral("\\d"));
    return stamp;
}

// Automatic sending with the agent's address fixed in advance, on a short tick for the tests.
TEST_F(MainFormTest, AConfiguredAgentThatCannotWorkIsNamedOnceAtStart) {
    RecordingAgent agent;
    UseAgent(agent);
    config.automaticSend.monitoredFolder = dir.path();
    config.automaticSend.monitoredExtensions = QStringLiteral(".pdf");
    const QRegularExpression stamp(QStringLiteral("^%1: ").arg(StampPattern()));
    // Three ports with the monitor off and on make six runs. Only port 0 with the monitor on gets
    // as far as the monitor naming the reason; the other five log the line of BadPortLine.
    for (const int port : {0, 65536, -1}) {
        for (const bool monitoring : {false, true}) {
            SCOPED_TRACE(
                QStringLiteral("port %1, monitoring %2").arg(port).arg(monitoring).toStdString());
            config.server.port = port;
            config.automaticSend.active = monitoring;
            MakeForm(true, nullptr, 20ms);
            WaitForWorker();
            // A port outside 0..65535 ends the creation before the monitor starts.
            const bool byMonitor = monitoring && port == 0;
            // The monitor names the reason from its own thread, after creation, so the line has to
            // be waited for.
            if (byMonitor) {
                ASSERT_TRUE(ProcessEventsUntil([&] { return LogText().contains("parado"); }));
            }
            const QString reason =
                QStringLiteral("a porta do agente deve ser um número de 1 a 65535 (\"%1\")")
                    .arg(port);
            const QString expected =
                byMonitor ? QStringLiteral("Envio automático parado: %1. Corrija o host e a "
                                           "porta do agente.")
                                .arg(reason)
                          : BadPortLine(QString::number(port));
            // The stamps are taken off so that whole lines can be counted. The count must be one
            // although the monitor may have ticked several times by now at 20 ms.
            QStringList lines = LogText().split(u'\n');
            for (QString& line : lines)
                line.remove(stamp);
            EXPECT_EQ(lines.count(expected), 1) << LogText().toStdString();
            // The two wordings exclude each other: the line of the source that did not report must
            // not be there.
            EXPECT_FALSE(LogText().contains(byMonitor ? QStringLiteral("Não foi possível usar")
                                                      : QStringLiteral("parado")));
            // Ends this window and its worker before the next round changes the configuration;
            // MakeForm would otherwise build the next window beside it.
            form.reset();
        }
    }
    EXPECT_TRUE(agent.waitForConnections(1, 300ms).empty());
}

// Prepares a monitored folder and an agent address at which nobody listens yet. Tests decide when
// the agent starts and when the window is made, in either order.
class AutomaticSending : public MainFormTest {
protected:
    void SetUp() override {
        // The port is chosen once and kept, so the agent can stop and start again at the address
        // the window already has.
        port = ClosedPort();
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = port;
        config.automaticSend.active = true;
        config.automaticSend.monitoredFolder = dir.filePath(QStringLiteral("fila"));
        config.automaticSend.monitoredExtensions = QStringLiteral(".pdf");
        ASSERT_TRUE(QDir().mkpath(config.automaticSend.monitoredFolder));
    }
    void StartAgent(RecordingAgent::Options options = {}) {
        // Replaces the port in the options given, because the agent must listen where the window
        // was told. An agent still running has to be reset first, since the new one is built
        // before the old one is let go.
        options.port = port;
        agent = std::make_unique<RecordingAgent>(options);
    }
    QString Drop(const QString& name) {
        // The file lies in the folder of the printer Balcao and holds its own name as content, so
        // it is never empty.
        return dir.write(QStringLiteral("fila/Balcao/") + name, name.toUtf8());
    }
    // The deliveries the agent received, probes left out.
    std::size_t Delivered(std::size_t count) {
        // count is the number of connections to wait for, probes included, while the result counts
        // only those that carried bytes. One probe and one file make Delivered(2) return 1. After
        // 10 s it counts whatever has arrived.
        auto connections = agent->waitForConnections(count, 10s);
        return std::size_t(std::count_if(connections.begin(), connections.end(),
                                         [](const auto& c) { return c.size > 0; }));
    }
    QString Status() const { return Find<QLabel>("lbStatus")->text(); }

    // Kept beside the agent because it must outlive agent.reset().
    unsigned short port = 0;
    std::unique_ptr<RecordingAgent> agent;
};

TEST_F(AutomaticSending, AnAgentStartingAfterTheProgramGetsTheWaitingFilesWithoutAClick) {
    // The file is there before the window and the agent, so it can go out only if the monitor
    // comes back to it later.
    Drop(QStringLiteral("a.pdf"));
    MakeForm(true, nullptr, 20ms);
    WaitForWorker();
    EXPECT_EQ(Status(), "Serviço offline");
    // Nothing is clicked from here on: the ticks go on probing while offline, and the one that
    // finds the agent leads to the delivery.
    StartAgent();
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->serverOK; }, 10s));
    // Two connections: the probe that found the agent, then the file.
    EXPECT_EQ(Delivered(2), 1u);
    ASSERT_TRUE(ProcessEventsUntil([&] { return LogText().contains("enviado com sucesso"); }));
    EXPECT_EQ(Status(), "Serviço online");
    EXPECT_EQ(form->TrayIcon1->toolTip(), "Zorvo Client - Serviço online");
    // With the multiline option ^ and $ match at each line, so the message may stand anywhere in
    // the log but must fill its line.
    const QRegularExpression online(
        QStringLiteral("^%1: Serviço online: o agente em 127.0.0.1:%2 voltou a responder$")
            .arg(StampPattern())
            .arg(port),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(online.match(LogText()).hasMatch()) << LogText().toStdString();
    EXPECT_TRUE(presenter->boxes.empty());
}

TEST_F(AutomaticSending, OneBoxPerOutageAndTheOpenBoxHoldsNothingUp) {
    StartAgent();
    MakeForm(true, nullptr, 20ms);
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->serverOK; }));

    // Destroying the agent frees its port, so the next delivery is refused. This is the outage.
    agent.reset();
    QStringList dropped;
    for (const char* name : {"1.pdf", "2.pdf", "3.pdf", "4.pdf", "5.pdf"})
        dropped << Drop(QString::fromLatin1(name));
    // Five files wait, yet the failure of one is enough to open the box; the others must not add
    // boxes of their own.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !presenter->boxes.empty(); }));
    const QString refused = QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:%1.\r"
                                           "Verifique se o Zorvo está ativo no IP/porta informado.")
                                .arg(port);
    EXPECT_EQ(presenter->boxes[0].text, refused);
    EXPECT_EQ(Status(), "Serviço offline");
    // Followed by the count of what waits once the queue has reached the window.
    EXPECT_TRUE(
        form->TrayIcon1->toolTip().startsWith(QStringLiteral("Zorvo Client - Serviço offline")))
        << form->TrayIcon1->toolTip().toStdString();
    // The log line joins the two lines of the socket error with a space, unlike RefusedMessage,
    // and the error number is left open because it depends on the system.
    const QRegularExpression offline(
        QStringLiteral("^%1: Serviço offline: não foi possível enviar para 127.0.0.1:%2\\. Erro: "
                       "Socket Error # \\d+ Connection refused\\.$")
            .arg(StampPattern())
            .arg(port),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(offline.match(LogText()).hasMatch()) << LogText().toStdString();

    // Many ticks later: still the one box, and it is still open.
    const QString logSoFar = LogText();
    // The condition is never true, so this runs events for the full 500 ms, room for about 25
    // ticks of 20 ms.
    ProcessEventsUntil([] { return false; }, 500ms);
    EXPECT_EQ(presenter->boxes.size(), 1u);
    // Failed probes during an outage that is already known add nothing to the log either.
    EXPECT_EQ(LogText(), logSoFar);

    // Back while the box is open: everything goes out.
    StartAgent();
    // The agent is a new one that counts from zero: one probe that finds it and five files make
    // six connections.
    EXPECT_EQ(Delivered(6), 5u);
    // The agent may have the files before the window has heard of it, so the status is waited for.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Status() == "Serviço online"; }));
    WaitForWorker();
    for (const QString& file : dropped)
        EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
    // Going online does not close the box, and the box did not hold the deliveries up: the user
    // has still not pressed OK.
    EXPECT_EQ(presenter->openBoxes(), 1u);

    // A new outage after the box was closed: one new box, no more.
    presenter->CloseBox();
    agent.reset();
    Drop(QStringLiteral("6.pdf"));
    // The second outage gets its own box because the agent had answered in between. The wait that
    // follows gives a surplus box time to appear.
    ASSERT_TRUE(ProcessEventsUntil([&] { return presenter->boxes.size() == 2; }));
    ProcessEventsUntil([] { return false; }, 500ms);
    EXPECT_EQ(presenter->boxes.size(), 2u);
}

TEST_F(AutomaticSending, UnopenableFileGivesOneBoxAndTheOthersGoOut) {
    // Answers the probes only; the deliveries of this test end in the fake.
    StartAgent();
    const QString stuck = Drop(QStringLiteral("a.pdf"));
    Drop(QStringLiteral("b.pdf"));
    // Raised on the worker's thread and read on the test's, hence atomic.
    std::atomic<int> attempts = 0;
    auto delivery = std::make_shared<FakeDelivery>([&](const QString& file) -> TDeliveryOutcome {
        // Sent from where it lies while claimed, under its own name.
        if (QFileInfo(QDir::fromNativeSeparators(file)).fileName() != QFileInfo(stuck).fileName())
            return TDeliveryOutcome::Success();
        // Counted before the throw, so failed attempts are counted too.
        ++attempts;
        throw EFileError(QStringLiteral("Cannot open file \"a.pdf\". Busy"));
    });
    MakeForm(true, delivery, 20ms);
    // Four attempts show that the file is tried again and again; the checks below then show that
    // the repeats gave no further box and no further log line.
    ASSERT_TRUE(ProcessEventsUntil([&] { return attempts >= 4; }));
    WaitForWorker();
    ASSERT_EQ(presenter->boxes.size(), 1u);
    EXPECT_EQ(presenter->boxes[0].title, "Zorvo Client");
    EXPECT_EQ(presenter->boxes[0].text, "Cannot open file \"a.pdf\". Busy");
    EXPECT_EQ(LogText().count(QStringLiteral("Arquivo a.pdf não pôde ser aberto")), 1);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Arquivo b.pdf enviado com sucesso")));
    // A file that cannot be opened is no failure of the agent, so the window stays online.
    EXPECT_TRUE(form->serverOK);
}

TEST_F(AutomaticSending, TheWindowAnswersWhileADeliveryHangsAndEndingStopsIt) {
    StartAgent();
    const QString file = Drop(QStringLiteral("grande.pdf"));
    std::atomic<bool> sending = false;
    std::mutex mutex;
    std::stop_token stop;
    // Before the test hands over the window's token, stop is empty and reports no request. The
    // lock is needed because the worker's thread may read it while the test's thread assigns it.
    auto stopped = [&] {
        std::lock_guard lock(mutex);
        return stop.stop_requested();
    };
    auto delivery = std::make_shared<FakeDelivery>([&](const QString&) {
        // Tells the test that the worker is inside the delivery. The loop below then holds it
        // there for at most 6000 * 5 ms = 30 s.
        sending = true;
        // A send that ends only when the program does, bounded all the same.
        for (int i = 0; i < 6000 && !stopped(); ++i)
            std::this_thread::sleep_for(5ms);
        return TDeliveryOutcome::Cancelled();
    });
    MakeForm(true, delivery, 20ms);
    {
        std::lock_guard lock(mutex);
        // The token exists only once the window does, and the window may have started the delivery
        // by then; therefore it is handed over afterwards and under the lock.
        stop = form->Monitor().stopToken();
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return sending.load(); }));

    // The window's own timers and clicks go on meanwhile.
    int beats = 0;
    // This timer lives on the window's thread and fires only while that thread runs events. Ten
    // beats during the hanging send show that the window is not blocked by it.
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
    heartbeat.start(10);
    ASSERT_TRUE(ProcessEventsUntil([&] { return beats >= 10; }));
    auto* pages = Find<QTabWidget>("pgcMain");
    pages->setCurrentWidget(Find<QWidget>("tsLogs"));
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsLogs");

    form->close();
    // Destroying the window asks the worker to stop, which the loop in the fake sees through the
    // token and ends with Cancelled.
    form.reset();
    // A cancelled delivery leaves its file in place for the next run.
    EXPECT_TRUE(QFile::exists(file)) << "nothing undelivered is removed";
    EXPECT_TRUE(presenter->boxes.empty());
}

// --- The "Fila" tab ------------------------------------------------------------------------------

class QueueTab : public AutomaticSending {
protected:
    // Returns the model of the printers' table, so that tests can read cells without caring what
    // is scrolled into view.
    QAbstractItemModel* ShowQueueTab() {
        Find<QTabWidget>("pgcMain")->setCurrentWidget(Find<QWidget>("tsQueue"));
        return Find<QTableView>("tvQueue")->model();
    }
    // A row's cells as shown, by its printer's name.
    static QMap<QString, QStringList> Rows(const QAbstractItemModel* model) {
        // The first column is the key and the other four the value, so a printer with two files
        // waiting reads "Balcao" -> {"2", "0", "", ""}. The map sorts by name: the order of the
        // rows is lost and has to be checked on the model.
        QMap<QString, QStringList> rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 1; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
            rows.insert(model->index(row, 0).data().toString(), cells);
        }
        return rows;
    }
    // Gives -1 when no row has that name. Rows are looked up afresh because their number can
    // change as printers appear.
    static int RowNamed(const QAbstractItemModel* model, const QString& name) {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == name)
                return row;
        return -1;
    }
};

// Offline, the files wait in their printers' rows and the tray counts them; once the agent is
// back they go and the rows stay, with their last delivery. A double-click opens the folder.
TEST_F(QueueTab, CountsWhatWaitsUntilTheAgentIsBackAndOpensAPrintersFolder) {
    Drop(QStringLiteral("a.pdf"));
    Drop(QStringLiteral("b.pdf"));
    // Lies in the monitored folder itself and not in a printer's, so it is counted in the row
    // "(sem impressora)".
    dir.write(QStringLiteral("fila/solto.pdf"), "solto");
    MakeForm(true, nullptr, 20ms);
    QAbstractItemModel* model = ShowQueueTab();
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers,
              QStringList({"Impressora", "Na fila", "Enviando", "Último envio", "Última falha"}));

    const QMap<QString, QStringList> waiting = {
        {"(sem impressora)", {"1", "0", "", ""}},
        {"Balcao", {"2", "0", "", ""}},
    };
    // The scan runs on the worker, so the rows arrive some time after the window is made.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Rows(model) == waiting; }))
        << Rows(model).keys().join(u',').toStdString();
    // The monitored folder's own files come first.
    EXPECT_EQ(model->index(0, 0).data().toString(), "(sem impressora)");
    EXPECT_EQ(model->index(1, 0).data(Qt::ToolTipRole).toString(),
              QDir::toNativeSeparators(dir.filePath(QStringLiteral("fila/Balcao"))));
    // The tray adds up the rows: one file without a printer and two for Balcao make 3.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return form->TrayIcon1->toolTip() == "Zorvo Client - Serviço offline - 3 na fila";
    })) << form->TrayIcon1->toolTip().toStdString();

    StartAgent();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            // The cells are taken by their place after the name: r[0] what waits, r[1] what is
            // being sent, r[2] the last delivery. Both rows must be idle and have a delivery to
            // show.
            const auto rows = Rows(model);
            return rows.size() == 2 && std::all_of(rows.cbegin(), rows.cend(), [](const auto& r) {
                       return r[0] == "0" && r[1] == "0" && !r[2].isEmpty();
                   });
        },
        10s))
        << Rows(model).value("Balcao").join(u',').toStdString();
    // One probe and three files make four connections.
    EXPECT_EQ(Delivered(4), 3u);
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return form->TrayIcon1->toolTip() == "Zorvo Client - Serviço online";
    })) << form->TrayIcon1->toolTip().toStdString();

    auto* view = Find<QTableView>("tvQueue");
    // As a screen reader finds it: the table by its name, each cell by its text.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->text(QAccessible::Name), "Fila por impressora");
    ASSERT_NE(table->tableInterface(), nullptr);
    // The row is asked for by name, so this does not depend on where Balcao stands.
    QAccessibleInterface* cell = table->tableInterface()->cellAt(RowNamed(model, "Balcao"), 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), "Balcao");
    // The signal is raised directly in place of the mouse. Column 3 here and column 0 below show
    // that the folder depends on the row, not on the cell that was hit.
    Q_EMIT view->doubleClicked(model->index(RowNamed(model, "Balcao"), 3));
    // The folder as the monitor names it, with the system's separators.
    ASSERT_EQ(openedFolders.size(), 1);
    EXPECT_EQ(QDir::fromNativeSeparators(openedFolders[0]),
              dir.filePath(QStringLiteral("fila/Balcao")));
    // From now on the desktop refuses. The window already made sees this because its callback
    // reads the flag at each call.
    openFolderWorks = false;
    Q_EMIT view->doubleClicked(model->index(RowNamed(model, "(sem impressora)"), 0));
    // The row without a printer stands for the monitored folder itself. The failure is a line in
    // the log and no box.
    EXPECT_TRUE(LogText().endsWith(
        QStringLiteral("Não foi possível abrir a pasta %1")
            .arg(QDir::toNativeSeparators(config.automaticSend.monitoredFolder))));
    EXPECT_TRUE(presenter->boxes.empty());
}

// A failure shows its time and reason on one line; its whole text is in the cell's tip.
TEST_F(QueueTab, ShowsTheLastFailureWithItsWholeTextInATip) {
    StartAgent();
    Drop(QStringLiteral("a.pdf"));
    // Every delivery ends with the same failure, while the probes still reach the real agent. The
    // file therefore stays and is tried again at each tick.
    MakeForm(true, std::make_shared<FakeDelivery>([](const QString&) {
                 return TDeliveryOutcome::Shrank();
             }),
             20ms);
    QAbstractItemModel* model = ShowQueueTab();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !presenter->boxes.empty(); }));
    // The text of the box is taken as the expected reason, so cell, tip and box are compared with
    // each other and the wording is not repeated here.
    const QString box = presenter->boxes[0].text;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return model->rowCount() == 1 && model->index(0, 4).data().toString().endsWith(box);
    })) << model->index(0, 4).data().toString().toStdString();
    const QString cell = model->index(0, 4).data().toString();
    // The cell starts with the time as hh:mm:ss and a space, followed by the reason.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ")).match(cell).hasMatch())
        << cell.toStdString();
    const QString tip = model->index(0, 4).data(Qt::ToolTipRole).toString();
    // In the tip the reason begins on a line of its own, hence the line break in front of it.
    EXPECT_TRUE(tip.endsWith(u'\n' + box)) << tip.toStdString();
    // Between the ticks that try it again (a slow machine may show one under way).
    EXPECT_TRUE(ProcessEventsUntil([&] { return model->index(0, 1).data().toString() == "1"; }))
        << "the file still waits";
}

// "Enviar agora" scans at once, probing an agent that was offline, instead of waiting for the
// timer; it is off while the monitor is.
TEST_F(QueueTab, SendNowScansAtOnceAndIsOffWhileTheMonitorIs) {
    const QString file = Drop(QStringLiteral("a.pdf"));
    // With an hour between ticks, only the scans at the start and the button can do anything
    // during this test.
    MakeForm(true, nullptr, std::chrono::hours(1));
    // The first scan, and the one that lists the folders it began to watch.
    ProcessEventsUntil([] { return false; }, 500ms);
    WaitForWorker();
    // Started only after the first scans are over, so they found nobody and the file is still
    // waiting, with the window offline.
    StartAgent();
    ShowQueueTab();
    auto* sendNow = Find<QPushButton>("btnSendNow");
    ASSERT_TRUE(sendNow->isEnabled());
    // Nothing would come for an hour, not even a probe.
    EXPECT_TRUE(agent->waitForConnections(1, 300ms).empty());
    // One click does both steps: it finds that the agent is back and sends the file.
    sendNow->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !QFile::exists(file); }, 10s));
    // The probe and the file, two connections in all.
    EXPECT_EQ(Delivered(2), 1u);

    // The monitor was on from the configuration, so this click switches it off.
    Find<QCheckBox>("cbMonitorForAutomaticSend")->click();
    EXPECT_FALSE(sendNow->isEnabled());
}

// A job the agent breaks is held and listed under its printer, the tray counts it, and the other
// files go; no box while the agent takes the others.
TEST_F(QueueTab, ListsAHeldJobUnderItsPrinterAndTheTrayCountsIt) {
    RecordingAgent::Options options;
    // Makes the agent break the connection of the job that names this file; bom.pdf is taken as
    // usual.
    options.resetWhenHeadHolds = "ruim.pdf";
    StartAgent(options);
    const QString bad = Drop(QStringLiteral("ruim.pdf"));
    Drop(QStringLiteral("bom.pdf"));
    MakeForm(true, nullptr, 20ms);
    ShowQueueTab();
    QAbstractItemModel* held = Find<QTableView>("tvHeld")->model();
    // The job is listed only after several failed attempts, so the wait is longer than the
    // default.
    ASSERT_TRUE(ProcessEventsUntil([&] { return held->rowCount() == 1; }, 10s));
    QStringList headers;
    for (int column = 0; column < held->columnCount(); ++column)
        headers << held->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers,
              QStringList({"Impressora", "Arquivo retido", "Tentativas", "Próxima", "Motivo"}));
    EXPECT_EQ(held->index(0, 0).data().toString(), "Balcao");
    EXPECT_EQ(held->index(0, 1).data().toString(), "ruim.pdf");
    // Held after three attempts; the log line checked at the end gives the same number.
    EXPECT_EQ(held->index(0, 2).data().toString(), "3");
    // The time of the next attempt, as hh:mm:ss.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(held->index(0, 3).data().toString())
                    .hasMatch())
        << held->index(0, 3).data().toString().toStdString();
    EXPECT_FALSE(held->index(0, 4).data().toString().isEmpty());
    // The cell shows the bare name, the tip the whole path with the system's separators.
    EXPECT_EQ(held->index(0, 1).data(Qt::ToolTipRole).toString(), QDir::toNativeSeparators(bad));
    ASSERT_TRUE(ProcessEventsUntil([&] {
        // The held job still counts as waiting, so the same file stands behind both numbers:
        // bom.pdf has gone.
        return form->TrayIcon1->toolTip() == "Zorvo Client - Serviço online - 1 na fila - 1 retido";
    })) << form->TrayIcon1->toolTip().toStdString();
    EXPECT_TRUE(QFile::exists(bad));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("fila/Balcao/bom.pdf"))));
    EXPECT_TRUE(presenter->boxes.empty());
    // The agent took the other file, so one job that breaks its connection does not make it
    // offline.
    EXPECT_EQ(Status(), "Serviço online");
    EXPECT_TRUE(LogText().contains(QStringLiteral("Arquivo ruim.pdf retido após 3 tentativas")));
}

TEST_F(MainFormTest, StartOptionsAreStoredAtOnceAndSurviveARestart) {
    // A stored false leaves an entry of an earlier run alone.
    dir.write(QStringLiteral("autostart/ZorvoClient.desktop"), "earlier");
    MakeForm();
    // Only a click removes the entry; loading an unticked box at creation fires no handler.
    EXPECT_EQ(TempDir::read(AutostartEntry()), "earlier");
    // Reads the file anew at each call, so what is checked is what a next start would find.
    const auto stored = [&] { return TConfigJson(configFile).options; };

    auto* session = Find<QCheckBox>("cbStartWithWindows");
    auto* minimized = Find<QCheckBox>("cbStartMinimized");
    session->click();
    EXPECT_EQ(TempDir::read(AutostartEntry()), AutostartDesktopEntry(appFileName).toUtf8());
    EXPECT_TRUE(stored().startWithWindows);
    session->click();
    // Unticking by hand deletes the entry, unlike the stored false at the start of this test.
    EXPECT_FALSE(QFile::exists(AutostartEntry()));
    EXPECT_FALSE(stored().startWithWindows);
    minimized->click();
    EXPECT_TRUE(stored().startMinimized);
    minimized->click();
    EXPECT_FALSE(stored().startMinimized);

    session->click();
    minimized->click();
    // The next start reads what the boxes showed.
    form.reset();
    // Reloaded only after the window has gone, because the window works on this object. Without it
    // the new window would get the values still in memory, and the file would not be tested.
    config = TConfigJson(configFile);
    MakeForm();
    EXPECT_TRUE(Find<QCheckBox>("cbStartWithWindows")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("cbStartMinimized")->isChecked());
    EXPECT_TRUE(QFile::exists(AutostartEntry()));
}

TEST_F(MainFormTest, StartMinimizedHidesInTheTrayOrMinimisesWithoutOne) {
    config.options.startMinimized = true;
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        MakeForm(tray);
        EXPECT_TRUE(Find<QCheckBox>("cbStartMinimized")->isChecked());
        // With a tray the window stays hidden, for the icon can bring it back. Without one it is
        // minimised instead, so that the user still has something to click.
        form->ShowAtStart();
        if (tray) {
            EXPECT_FALSE(form->isVisible());
            // Called directly in place of a double-click on the icon.
            form->TrayIcon1DblClick();
            EXPECT_TRUE(form->isVisible());
        } else {
            EXPECT_TRUE(form->isMinimized());
            form->Abrir1Click();
            EXPECT_TRUE(form->isVisible());
            EXPECT_FALSE(form->isMinimized());
        }
    }
}

TEST_F(MainFormTest, HidingShowingAndEnding) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        MakeForm(tray);
        // Starts again for each window, since a new one is made in each round.
        int closed = 0;
        QObject::connect(form.get(), &TMainForm::closed, [&] { ++closed; });
        form->ShowAtStart();
        Find<QPushButton>("btnHide")->click();
        // A minimised window counts as visible in Qt, so without a tray both values are true, and
        // with one both are false.
        EXPECT_EQ(form->isVisible(), !tray);
        EXPECT_EQ(form->isMinimized(), !tray);
        form->Abrir1->trigger();
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isMinimized());

        Find<QPushButton>("btnHide")->click();
        // "Finalizar" in the tray menu ends the program with the window hidden, too.
        form->Encerrar1->trigger();
        // The signal comes although the window was hidden when it was closed.
        EXPECT_EQ(closed, 1);
        // Closing leaves the object alive, so it can be shown again to try the second way of
        // ending; the count goes on to 2.
        form->show();
        Find<QPushButton>("btnExit")->click();
        EXPECT_EQ(closed, 2);
        EXPECT_FALSE(form->isVisible());
    }
}

TEST_F(MainFormTest, DoLogStampsLinesWithTheRegionalSeparators) {
    MakeForm();
    form->DoLog(QStringLiteral("primeira"));
    form->DoLog(QStringLiteral("segunda"));
    // The stamp of the file log, under the same regional settings.
    QString stamp = QRegularExpression::escape(
        TLog::TimeStamp(QDateTime(QDate(2000, 1, 1), QTime()), QLocale::system()));
    stamp.replace(QRegularExpression(QStringLiteral("\\d")), QStringLiteral("\\d"));
    // Anchored at both ends, so nothing but the stamp, a colon with a space and the text may stand
    // on the line.
    const QRegularExpression line(QStringLiteral("^%1: (primeira|segunda)$").arg(stamp));
    const QStringList lines = LogText().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": segunda")));
    // The view is disabled before a connection test but still takes lines.
    EXPECT_FALSE(Find<QPlainTextEdit>("mmoLogs")->isEnabled());
}

TEST_F(MainFormTest, LogViewKeepsItsNewestLinesAndStaysGreyedUntilAConnectionTest) {
    // Five lines with a slack of two: the view may hold up to 5 + 2 = 7 lines. Set before
    // MakeForm, which hands it to the window.
    logViewLimit = {5, 2};
    MakeForm();
    for (int i = 0; i < 20; ++i)
        form->DoLog(QStringLiteral("linha %1").arg(i));
    const QStringList lines = LogText().split(u'\n');
    // How many lines remain depends on when the last trim came, so a range is checked and the loop
    // below works from the actual number.
    ASSERT_GE(lines.size(), 5);
    ASSERT_LE(lines.size(), 7);
    EXPECT_EQ(lines[0], "(as linhas mais antigas foram descartadas)");
    // The last line shown must be number 19. With 7 lines, the first after the note is 20 - 7 + 1
    // = 14; with 5 lines it is 20 - 5 + 1 = 16.
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral(": linha %1").arg(20 - lines.size() + i)))
            << lines[i].toStdString();
    EXPECT_FALSE(Find<QPlainTextEdit>("mmoLogs")->isEnabled());
}

// --- Monitor settings and timer ------------------------------------------------------------------

TEST_F(MainFormTest, MonitorBoxRunsTheTicksWhileCheckedAndStoresTheFlag) {
    // Offline all along: ticked, the monitor ticks all the same, probing the agent.
    MakeForm(true, nullptr, 20ms);
    int ticks = 0;
    // The signal is raised by the worker. With the window as context the lambda runs on the
    // window's thread, so ticks needs no lock and changes only while events are run.
    QObject::connect(form->Monitor().worker(), &TMonitorWorker::tickFinished, form.get(),
                     [&] { ++ticks; });
    auto* box = Find<QCheckBox>("cbMonitorForAutomaticSend");
    box->click();
    EXPECT_TRUE(Find<QLineEdit>("eMonitoredExtensions")->isEnabled());
    EXPECT_TRUE(SavedSettings().contains(QStringLiteral("\"active\": true")));
    // Three ticks show that the timer repeats and that ticking does not wait for the agent to be
    // online.
    ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 3; }));

    box->click();
    EXPECT_FALSE(Find<QPushButton>("btnSelectMonitoredFolder")->isEnabled());
    EXPECT_TRUE(SavedSettings().contains(QStringLiteral("\"active\": false")));
    // A tick already under way when the box is cleared may still end and report. Its signal has to
    // be counted before the number is noted, or it would look like a new tick.
    WaitForWorker();
    const int stoppedAt = ticks;
    // Ten times the interval, enough for a timer still running to show itself.
    ProcessEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(ticks, stoppedAt);
}

TEST_F(MainFormTest, MonitorSettingsCarryEveryControlAsItStands) {
    MakeForm();
    // A distinct value in each control, so that one taken for another shows.
    Find<QLineEdit>("eServerHost")->setText(QStringLiteral("127.0.0.1"));
    Find<QLineEdit>("eServerPort")->setText(QStringLiteral("9101"));
    Find<QLineEdit>("eMonitoredFolder")->setText(dir.filePath(QStringLiteral("Etiquetas")));
    Find<QLineEdit>("eMonitoredExtensions")->setText(QStringLiteral(".etq, .pdf"));
    // Compared as a whole, so a field that took its value from the wrong control fails the test.
    TMonitorSettings expected{.serverHost = QStringLiteral("127.0.0.1"),
                              .serverPort = QStringLiteral("9101"),
                              .monitoredFolder = dir.filePath(QStringLiteral("Etiquetas")),
                              .monitoredExtensions = QStringLiteral(".etq, .pdf"),
                              .monitoring = false};
    EXPECT_EQ(form->MonitorSettings(), expected);
    // Ticking the box may change the flag and nothing else.
    Find<QCheckBox>("cbMonitorForAutomaticSend")->click();
    expected.monitoring = true;
    EXPECT_EQ(form->MonitorSettings(), expected);
}

// A window just loaded sends what the run without a window makes from the same settings.
TEST_F(MainFormTest, AWindowJustLoadedSendsWhatTheSettingsFileMakes) {
    config.server.host = QStringLiteral("127.0.0.1");
    config.server.port = 9;
    config.automaticSend.monitoredFolder = dir.filePath(QStringLiteral("Etiquetas"));
    config.automaticSend.monitoredExtensions = QStringLiteral(".etq, .pdf");
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        config.automaticSend.active = active;
        MakeForm();
        // Both sides start from the same configuration: one goes through the window's fields, the
        // other straight from the settings. A setting lost or altered on its way through a field
        // would show here.
        EXPECT_EQ(form->MonitorSettings(), MonitorSettingsFrom(config));
        // The window goes before the next round changes the flag in the configuration it works on.
        form.reset();
    }
}

TEST_F(MainFormTest, FolderPickerAndExtensionEditStoreWhatTheyGet) {
    MakeForm();
    // The picker button is disabled until the monitor is on, and a click on a disabled button does
    // nothing.
    Find<QCheckBox>("cbMonitorForAutomaticSend")->click();
    dialogs->folder = QString();
    Find<QPushButton>("btnSelectMonitoredFolder")->click();
    // The call count proves that the dialog was asked, so the empty field below means a cancel and
    // not a dead button.
    EXPECT_EQ(dialogs->folderCalls, 1);
    EXPECT_TRUE(Find<QLineEdit>("eMonitoredFolder")->text().isEmpty());

    dialogs->folder = dir.filePath(QStringLiteral("Etiquetas"));
    Find<QPushButton>("btnSelectMonitoredFolder")->click();
    EXPECT_EQ(Find<QLineEdit>("eMonitoredFolder")->text(), dialogs->folder);
    EXPECT_EQ(TConfigJson(configFile).automaticSend.monitoredFolder, dialogs->folder);

    // Text put in the folder field is stored only once the user is done with it (below).
    Find<QLineEdit>("eMonitoredFolder")->setText(QStringLiteral("/elsewhere"));
    // The extensions are stored as soon as their text changes. That save writes the whole file,
    // which is why the folder checked below must still be the one picked before.
    Find<QLineEdit>("eMonitoredExtensions")->setText(QStringLiteral(".pdf"));
    const TConfigJson stored(configFile);
    EXPECT_EQ(stored.automaticSend.monitoredExtensions, ".pdf");
    EXPECT_EQ(stored.automaticSend.monitoredFolder, dialogs->folder);
}

TEST_F(MainFormTest, ErrorBoxesOpenOneAtATimeWithoutRepeats) {
    MakeForm();
    // The first text opens a box and the second waits. The last two requests repeat a text that is
    // on show or waiting and are dropped.
    form->RequestBox(QStringLiteral("primeiro"));
    form->RequestBox(QStringLiteral("segundo"));
    form->RequestBox(QStringLiteral("primeiro"));
    form->RequestBox(QStringLiteral("segundo"));
    ASSERT_EQ(presenter->boxes.size(), 1u);
    EXPECT_EQ(presenter->boxes[0].text, "primeiro");
    // Closing opens the waiting box within the same call, so no events need to be run in between.
    presenter->CloseBox();
    ASSERT_EQ(presenter->boxes.size(), 2u);
    EXPECT_EQ(presenter->boxes[1].text, "segundo");
    EXPECT_EQ(presenter->openBoxes(), 1u);
    presenter->CloseBox();
    // The queue is empty now: the repeats from above were not kept for later.
    EXPECT_EQ(presenter->boxes.size(), 2u);
    // Once closed, the same text may come again.
    form->RequestBox(QStringLiteral("primeiro"));
    EXPECT_EQ(presenter->boxes.size(), 3u);
}

TEST_F(MainFormTest, TypedFolderIsStoredOnEnterOrLeavingTheFieldWhenChanged) {
    MakeForm();
    Find<QCheckBox>("cbMonitorForAutomaticSend")->click();
    auto* edit = Find<QLineEdit>("eMonitoredFolder");
    // Loads the file at each call, so it sees saves only and not the text in the field.
    const auto storedFolder = [&] { return TConfigJson(configFile).automaticSend.monitoredFolder; };

    // Typing alone stores nothing: a half-typed path is no setting yet.
    QTest::keyClicks(edit, QStringLiteral("/etiquetas"));
    EXPECT_EQ(storedFolder(), "");
    // Enter ends the editing, and that is what stores the folder.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(storedFolder(), "/etiquetas");
    EXPECT_EQ(config.automaticSend.monitoredFolder, "/etiquetas");

    QTest::keyClicks(edit, QStringLiteral("/Balc"));
    edit->insert(QStringLiteral("ão")); // as an input method types it
    // The window is not shown in this test, so the field has no real focus to lose; the event is
    // delivered to it directly.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &leave);
    // The second part was typed at the end of the first: /etiquetas, /Balc and ão together.
    EXPECT_EQ(storedFolder(), QStringLiteral("/etiquetas/Balcão"));

    // Done again without a change: the file is not rewritten.
    ASSERT_TRUE(QFile::remove(configFile));
    // With the file removed, any save would bring it back, even one with the same content.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(QFile::exists(configFile));
}

TEST_F(MainFormTest, TopLevelErrorHandlingShowsTheFailureAndCarriesOn) {
    MakeForm();
    // A settings file that can no longer be written.
    config.fileName = dir.filePath(QStringLiteral("gone/ZorvoClient.json"));
    Find<QLineEdit>("eMonitoredExtensions")->setText(QStringLiteral(".pdf"));
    // The save runs inside the field's own change handler. Its failure ends up in a box and does
    // not reach the test as an exception.
    ASSERT_EQ(presenter->boxes.size(), 1u);
    EXPECT_EQ(presenter->boxes[0].title, "Zorvo Client");
    EXPECT_TRUE(presenter->boxes[0].text.startsWith(QStringLiteral("Cannot create file")))
        << presenter->boxes[0].text.toStdString();
    // The control and the setting keep the new value, and the window works on.
    EXPECT_EQ(Find<QLineEdit>("eMonitoredExtensions")->text(), ".pdf");
    // The setting is changed before it is saved, so the value stays in memory when the save fails.
    EXPECT_EQ(config.automaticSend.monitoredExtensions, ".pdf");
    Find<QCheckBox>("cbStartWithWindows")->click();
    // The settings still cannot be written, yet the autostart entry, a file in another folder, is.
    EXPECT_TRUE(QFile::exists(AutostartEntry()));
}

// --- Connection test and manual sending ---------------------------------------------------------

class ManualSending : public MainFormTest {
protected:
    void SetUp() override {
        // The window is made with default settings, and the agent's address is typed afterwards.
        // Creation therefore does not probe this agent, and the first connection it records is the
        // first send of the test.
        MakeForm();
        Find<QLineEdit>("eServerHost")->setText(QStringLiteral("127.0.0.1"));
        SetPort(QString::number(agent.port()));
    }
    void SetPort(const QString& text) { Find<QLineEdit>("eServerPort")->setText(text); }
    QByteArray NextMessage() {
        // waitForConnections takes a total, so the counter goes up with each call and the newest
        // connection is the message asked for. Call it once for each send, in order. Any other
        // number of connections than expected gives "none", which equals no real message.
        const auto connections = agent.waitForConnections(++received);
        return connections.size() == received ? connections.back().bytes() : QByteArray("none");
    }

    RecordingAgent agent;
    std::size_t received = 0;
};

TEST_F(ManualSending, ConnectionTestGoesOnlineAndStoresHostAndPortAsNumber) {
    // The leading zero must be gone once the port is stored, which shows that it is kept as a
    // number and not as text.
    SetPort(QStringLiteral("0") + QString::number(agent.port()));
    Find<QCheckBox>("cbMonitorForAutomaticSend")->click();

    Find<QPushButton>("btnConnect")->click();
    // The status waits for the answer.
    EXPECT_TRUE(Find<QLabel>("lbStatus")->isHidden());

    // Unlike the probe at the start, the test sends a line of its own.
    EXPECT_EQ(NextMessage(), "Mensagem teste\r\n");
    WaitForWorker();
    EXPECT_EQ(LogText(), "Teste de conexão realizado com sucesso.");
    EXPECT_TRUE(form->serverOK);
    EXPECT_EQ(Find<QLabel>("lbStatus")->text(), "Serviço online");
    // A successful test locks the port and its label, while the host can still be edited. It also
    // ends the greyed state of the log.
    EXPECT_FALSE(Find<QLineEdit>("eServerPort")->isEnabled());
    EXPECT_FALSE(Find<QLabel>("lbPorta")->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>("eServerHost")->isEnabled());
    EXPECT_TRUE(Find<QPlainTextEdit>("mmoLogs")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("lbLogs")->isEnabled());
    EXPECT_EQ(form->TrayIcon1->toolTip(), "Zorvo Client - Serviço online");
    const TConfigJson stored(configFile);
    EXPECT_EQ(stored.server.host, "127.0.0.1");
    EXPECT_EQ(stored.server.port, agent.port());
}

TEST_F(ManualSending, FailedConnectionTestsLogTheReasonAndStayOffline) {
    const struct {
        QString port;
        QString message;
    } cases[] = {
        {QStringLiteral("abc"), QStringLiteral("'abc' is not a valid integer value")},
        {QStringLiteral("70000"), QStringLiteral("Range check error")},
        {QStringLiteral("0"), QStringLiteral("A Port is required")},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SetPort(c.port);
        Find<QPushButton>("btnConnect")->click();
        // These ports fail before any connection is tried, and each gives two lines: the reason,
        // then the advice that quotes the text as typed.
        expected << QStringLiteral("Erro ao conectar: ") + c.message << BadPortLine(c.port);
    }
    // The fourth case has a proper port with nobody behind it. It gives the reason alone, as the
    // address itself is usable.
    agent.stopListening();
    SetPort(QString::number(agent.port()));
    Find<QPushButton>("btnConnect")->click();
    expected << QStringLiteral("Erro ao conectar: ") + RefusedMessage();

    WaitForWorker();
    // Compared as a whole, so the order of the lines counts as well as their text. These lines
    // have no time stamp.
    EXPECT_EQ(LogText(), expected.join(u'\n'));
    EXPECT_FALSE(form->serverOK);
    EXPECT_EQ(Find<QLabel>("lbStatus")->text(), "Serviço offline");
    EXPECT_FALSE(Find<QLabel>("lbStatus")->isHidden());
    EXPECT_TRUE(Find<QLineEdit>("eServerPort")->isEnabled());
    EXPECT_FALSE(Find<QPlainTextEdit>("mmoLogs")->isEnabled());
    // None of the failed tests stored the port it had tried.
    EXPECT_EQ(TConfigJson(configFile).server.port, 6000);
}

TEST_F(ManualSending, TestWhoseSaveFailsStaysOnlineAndLogsTheFailure) {
    // Changed after the window was made, so only the save that follows the connection test can
    // fail.
    config.fileName = dir.filePath(QStringLiteral("gone/ZorvoClient.json"));
    Find<QPushButton>("btnConnect")->click();
    EXPECT_EQ(NextMessage(), "Mensagem teste\r\n");
    WaitForWorker();
    const QStringList lines = LogText().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Teste de conexão realizado com sucesso.");
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Erro ao conectar: Cannot create file")));
    // The agent answered before the save was tried, so the failed save does not take the window
    // back offline.
    EXPECT_TRUE(form->serverOK);
    EXPECT_EQ(Find<QLabel>("lbStatus")->text(), "Serviço online");
    // The new port is in the settings in memory even though it could not be written.
    EXPECT_EQ(config.server.port, agent.port());
    EXPECT_TRUE(presenter->boxes.empty());
}

TEST_F(ManualSending, TextMessagesArriveAsSevenBitLinesAndAreLoggedAsTyped) {
    auto* text = Find<QLineEdit>("eTextMessage");
    auto* send = Find<QPushButton>("btnSendTextMessage");
    text->setText(QStringLiteral("Olá, Balcão"));
    send->click();
    // Characters beyond seven bits go out as one question mark each, so á and ã become ?. The log
    // below keeps them.
    EXPECT_EQ(NextMessage(), "[TEXT]\r\nOl?, Balc?o\r\n");
    text->clear();
    send->click();
    const QByteArray empty = NextMessage();
    EXPECT_EQ(empty, "[TEXT]\r\n\r\n");
    // Six characters for [TEXT] and two line ends of two make 10. An empty text is still sent as
    // an empty line.
    EXPECT_EQ(empty.size(), 10);

    SetPort(QStringLiteral("abc"));
    send->click();
    agent.stopListening();
    // The port is valid again but nobody listens there any more, so this send fails on connecting
    // and not on the port's text.
    SetPort(QString::number(agent.port()));
    send->click();
    WaitForWorker();
    // One line for each message sent, the empty one included, two for the bad port and one for the
    // refused connection, in the order of the clicks.
    EXPECT_EQ(LogText(), QStringList({"Mensagem enviada: Olá, Balcão", "Mensagem enviada: ",
                                      "Erro ao conectar: 'abc' is not a valid integer value",
                                      BadPortLine("abc"), "Erro ao conectar: " + RefusedMessage()})
                             .join(u'\n'));
    // The text send changes nothing but the log.
    EXPECT_FALSE(form->serverOK);
    EXPECT_TRUE(Find<QLineEdit>("eServerPort")->isEnabled());
}

TEST_F(ManualSending, FileMessageHasAnEmptyPrinterLine) {
    // The length, 3 + 2 + 3 = 8 bytes, is given with the content; the line break inside must
    // arrive unchanged.
    dialogs->file = dir.write(QStringLiteral("etiqueta.etq"), QByteArray("^XA\r\n^XZ", 8));
    Find<QPushButton>("btnSelectFileMessage")->click();
    EXPECT_EQ(Find<QLineEdit>("eFileMessage")->text(), dialogs->file);
    dialogs->file.clear();
    Find<QPushButton>("btnSelectFileMessage")->click();
    EXPECT_FALSE(Find<QLineEdit>("eFileMessage")->text().isEmpty()) << "cancel keeps the path";

    Find<QPushButton>("btnSendFileMessage")->click();
    // A file sent by hand belongs to no printer folder, so the third part of the message is empty.
    EXPECT_EQ(NextMessage(), FileMessage("etiqueta.etq", "^XA\r\n^XZ", ""));
    SetPort(QStringLiteral("abc"));
    Find<QPushButton>("btnSendFileMessage")->click();
    WaitForWorker();
    EXPECT_EQ(LogText(), "Arquivo enviado para o servidor.\n"
                         "-> ERRO: 'abc' is not a valid integer value\n" +
                             BadPortLine("abc"));
}

TEST_F(ManualSending, NoFileMeansNothingAtAll) {
    auto* path = Find<QLineEdit>("eFileMessage");
    // An empty path, a folder and a path that does not exist: none of them names a file that could
    // be sent.
    for (const QString& text : {QString(), dir.path(), dir.filePath(QStringLiteral("missing"))}) {
        path->setText(text);
        Find<QPushButton>("btnSendFileMessage")->click();
    }
    WaitForWorker();
    EXPECT_TRUE(LogText().isEmpty());
    EXPECT_TRUE(presenter->boxes.empty());
    // Ports and host are good here, so a send tried in spite of the path would show as a
    // connection.
    EXPECT_TRUE(agent.waitForConnections(1, 300ms).empty());
}

// The manual tab says how each send ended, with the text the log gets (its lines, for a failure
// with a reason), and that one is under way until then.
TEST_F(ManualSending, TheTabShowsHowEachSendEnded) {
    const QString file = dir.write(QStringLiteral("etiqueta.etq"), "^XA^XZ");
    const QString missing = dir.filePath(QStringLiteral("sumiu.etq"));
    const struct {
        const char* name;
        const char* button;
        QString path;
        QString port;
        QString shown;
        // Whether the log got the same lines.
        bool logged;
    } cases[] = {
        {"text", "btnSendTextMessage", QString(), QString(), "Mensagem enviada: Olá", true},
        {"file", "btnSendFileMessage", file, QString(), "Arquivo enviado para o servidor.", true},
        {"bad port", "btnSendFileMessage", file, QStringLiteral("abc"),
         "-> ERRO: 'abc' is not a valid integer value\n" + BadPortLine("abc"), true},
        {"text, bad port", "btnSendTextMessage", QString(), QStringLiteral("abc"),
         "Erro ao conectar: 'abc' is not a valid integer value\n" + BadPortLine("abc"), true},
        {"missing file", "btnSendFileMessage", missing, QString(),
         "Nada enviado: o arquivo não existe: " + missing, false},
        {"no file", "btnSendFileMessage", QString(), QString(), "Nenhum arquivo indicado.", false},
    };
    auto* status = Find<QLabel>("lbManualSendStatus");
    Find<QLineEdit>("eTextMessage")->setText(QStringLiteral("Olá"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty port in the table means the agent's own. It is set in each round because the
        // round before may have left a bad one.
        SetPort(c.port.isEmpty() ? QString::number(agent.port()) : c.port);
        Find<QLineEdit>("eFileMessage")->setText(c.path);
        Find<QPushButton>(c.button)->click();
        // Read before any events are run, so the result cannot have replaced it yet, even where
        // the send fails at once.
        EXPECT_EQ(status->text(), "Enviando...");
        WaitForWorker();
        EXPECT_EQ(status->text(), c.shown);
        // Every line in sight on the tab.
        EXPECT_LE(status->geometry().bottom(), status->parentWidget()->height());
        // The label wraps its text; its height must be at least what the text needs at this width,
        // or the last lines would be cut off.
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
        // The last two cases are told on the tab alone. The log then still ends with an earlier
        // line, so the comparison must come out false.
        EXPECT_EQ(LogText().endsWith(c.shown), c.logged) << LogText().toStdString();
    }
}

#ifndef _WIN32 // Windows names hold no line breaks
TEST_F(ManualSending, NameWithALineBreakIsRefusedWithALine) {
    Find<QLineEdit>("eFileMessage")->setText(dir.write(QStringLiteral("a\r\nb.pdf"), "x"));
    Find<QPushButton>("btnSendFileMessage")->click();
    WaitForWorker();
    // The break in the name is written as <CR><LF>, so the message remains one line in the log.
    EXPECT_EQ(LogText(), "-> ERRO: O nome do arquivo contém uma quebra de linha e não pode ser "
                         "enviado: a<CR><LF>b.pdf");
    EXPECT_TRUE(agent.waitForConnections(1, 300ms).empty());
}
#endif

#ifndef _WIN32 // pipes and permission modes are POSIX
TEST_F(ManualSending, PipesAndSocketsAreRefusedWithALineInsteadOfBlocking) {
    // Opening a pipe would wait for a writer for ever.
    const QString pipe = dir.filePath(QStringLiteral("fila.pdf"));
    // Makes a named pipe under a name that looks like an ordinary PDF, so only its kind can give
    // it away.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString socket = dir.filePath(QStringLiteral("soquete.pdf"));
    asio::io_context io;
    // Binding creates the socket's file, and the acceptor lives to the end of the test, so the
    // path names a real socket throughout.
    asio::local::stream_protocol::acceptor holder(io, socket.toStdString());
    for (const QString& path : {pipe, socket}) {
        Find<QLineEdit>("eFileMessage")->setText(path);
        Find<QPushButton>("btnSendFileMessage")->click();
    }
    WaitForWorker();
    const QString refused =
        QStringLiteral("-> ERRO: O caminho não é um arquivo comum e não foi enviado: ");
    // One line for each path, in the order of the clicks. That the worker got as far as the second
    // shows that the pipe did not hold it up.
    EXPECT_EQ(LogText(), refused + pipe + u'\n' + refused + socket);
    EXPECT_TRUE(presenter->boxes.empty());
    EXPECT_TRUE(agent.waitForConnections(1, 300ms).empty());
}
#endif

} // namespace

// --- The log file
// ---------------------------------------------------------------------------------

// The texts of a log file's lines, each checked to be "stamp<TAB>text" in the regional format.
QStringList FileTexts(const QString& path) {
    // The text may hold no tab and no line break, so the single tab between stamp and text is
    // certain to be the separator.
    const QRegularExpression entry(QStringLiteral("^%1\t([^\t\r\n]*)$").arg(StampPattern()));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.isEmpty() || text.endsWith(u'\n')) << "the last line is not ended";
    QStringList texts;
    // The piece after the last line end is empty and is dropped here; the check above has made
    // sure that the end is there.
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        // A line that does not match adds an empty text, so the list keeps its length besides the
        // failure already reported.
        texts << match.captured(1);
    }
    return texts;
}

// The log view's lines with their time stamps taken off.
QStringList ViewTexts(const QString& view) {
    // Lines without a stamp, such as those of manual sends, do not match and stay as they are.
    // This makes the view comparable with the file, where each line has a stamp.
    const QRegularExpression stamp(QStringLiteral("^%1: ").arg(StampPattern()));
    QStringList texts = view.split(u'\n');
    for (QString& text : texts)
        text.remove(stamp);
    return texts;
}

class WindowLogFile : public AutomaticSending {
protected:
    void SetUp() override {
        // Must come first: it chooses the port on which StartAgent listens below.
        AutomaticSending::SetUp();
        // Set before any window is made, as MakeForm hands it over.
        logFileName = dir.filePath(QStringLiteral("ZorvoClient.txt"));
        StartAgent();
    }
    // The file delivered, its line shown, and the texts of the view.
    QStringList DeliverAndSay(const QString& name, const QString& message) {
        const QString file = Drop(name);
        // ASSERT leaves its function with a plain return, which does not compile in one that
        // returns a list, so it gets a lambda of its own. After a failure only the lambda is left
        // and the steps below still run.
        [&] {
            ASSERT_TRUE(ProcessEventsUntil(
                [&] { return LogText().contains(QStringLiteral("Arquivo %1 enviado").arg(name)); },
                10s))
                << LogText().toStdString();
        }();
        EXPECT_FALSE(QFile::exists(file));
        // A manual send adds a line without a stamp after the stamped one of the delivery, so both
        // kinds are in the list returned.
        Find<QLineEdit>("eTextMessage")->setText(message);
        Find<QPushButton>("btnSendTextMessage")->click();
        WaitForWorker();
        EXPECT_TRUE(LogText().endsWith(QStringLiteral("Mensagem enviada: ") + message));
        return ViewTexts(LogText());
    }
};

// Every line the view shows, stamped or plain, lands in the log file with the same text; a
// restart starts with an empty view and appends to the file after the earlier run's lines.
TEST_F(WindowLogFile, TheViewsLinesLandInTheFileAndARestartAppendsAfterThem) {
    // An earlier run's file.
    dir.write(QStringLiteral("ZorvoClient.txt"),
              TAppendLog::FileLine(
                  TLog::TimeStamp(QDateTime(QDate(2020, 1, 1), QTime(8, 0)), QLocale::system()),
                  QStringLiteral("antiga")));
    MakeForm(true, nullptr, 20ms);
    const QStringList first = DeliverAndSay(QStringLiteral("a.pdf"), QStringLiteral("Olá, balcão"));
    // Lines reach the file in batches, so the window is ended before the file is read; what was
    // still waiting must be written by then.
    form.reset();
    EXPECT_EQ(FileTexts(logFileName), QStringList{QStringLiteral("antiga")} + first);

    MakeForm(true, nullptr, 20ms);
    // The view shows the present run only; the earlier lines are found in the file alone.
    EXPECT_FALSE(LogText().contains(QStringLiteral("a.pdf")));
    const QStringList second = DeliverAndSay(QStringLiteral("b.pdf"), QStringLiteral("segunda"));
    EXPECT_FALSE(second.join(u'\n').contains(QStringLiteral("a.pdf")));
    // A stamped line of the window's own.
    form->DoLog(QStringLiteral("fim"));
    form.reset();
    // The order is that of the runs: the old file's line, the first run, the second run and the
    // last line logged by hand.
    EXPECT_EQ(FileTexts(logFileName), QStringList{QStringLiteral("antiga")} + first + second +
                                          QStringList{QStringLiteral("fim")});
    // All of it went into the one file; none was set aside under a second name.
    EXPECT_FALSE(QFile::exists(logFileName + QStringLiteral(".1")));
}

// A log file that cannot be written is named once in the view; the window carries on.
TEST_F(WindowLogFile, AFileThatCannotBeWrittenIsNamedOnceInTheView) {
    // A file where its folder should be: no one can write there.
    dir.write(QStringLiteral("bloqueio"), "x");
    // The path runs through "bloqueio", which is an ordinary file, so no folder or file can be
    // made below it.
    logFileName = dir.filePath(QStringLiteral("bloqueio/ZorvoClient.txt"));
    MakeForm(true, nullptr, 20ms);
    const QString failure = QStringLiteral("Não foi possível gravar o arquivo de log %1: ")
                                .arg(QDir::toNativeSeparators(logFileName));
    form->DoLog(QStringLiteral("primeira"));
    // The failure shows only after a batch has been tried, some time after the line itself was
    // logged.
    ASSERT_TRUE(ProcessEventsUntil([&] { return LogText().contains(failure); }))
        << LogText().toStdString();
    for (int i = 0; i < 3; ++i) {
        // Each new line gives the log file another batch to write and so another failure, which
        // must not be named again.
        form->DoLog(QStringLiteral("mais uma"));
        // Time for a batch to fail again.
        ProcessEventsUntil([] { return false; }, 2 * TAppendLog::kFlushDelay);
    }
    // Deliveries and manual sends do not depend on the log file: both go through and show their
    // lines in the view.
    DeliverAndSay(QStringLiteral("a.pdf"), QStringLiteral("ainda envia"));
    EXPECT_EQ(LogText().count(failure), 1) << LogText().toStdString();
    EXPECT_TRUE(presenter->boxes.empty());
}
