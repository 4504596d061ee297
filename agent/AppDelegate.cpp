#include "AppDelegate.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <platform/Locale.h>
#include <platform/MainThread.h>
#include <platform/Opener.h>
#include <platform/Paths.h>
#include <ui/Toolkit.h>

#include "AboutDlg.h"
#include "AgentInterface.h"
#include "CommonUtility.h"
#include "LogText.h"
#include "PrivateFiles.h"
#include "SensitiveParameters.h"
#include "SettingDlg.h"
#include "WorkerObjectCAPI.h"
#include "WorkerObjectPKCS11.h"
#include "orvane/ProgramFolder.h"

int logLineNum = 100;
int timeInterval = 600;

namespace {

constexpr const char* kAgentName = "OrvaneAgent";
constexpr const char* kLogType = "BasicAgent";
constexpr int kChineseLanguage = 0;
constexpr int kEnglishLanguage = 437;

// 0 (traditional Chinese texts) when the user's first language is any
// Chinese, else 437 (English).
int languageOf(const std::string& firstPreferred)
{
    return firstPreferred.substr(0, firstPreferred.find('-')) == "zh" ? kChineseLanguage : kEnglishLanguage;
}

// The picture named like the executable ("OrvaneAgent.png") in the data
// folder (beside the executable in the build tree), or empty, which gives
// the toolkit's application icon.
std::string statusImagePath()
{
    const std::string executable = orvane::programPath();
    if (executable.empty())
        return "";
    const std::string image =
        orvane::dataFolder() + "/" + std::filesystem::path(executable).filename().string() + ".png";
    return ::access(image.c_str(), R_OK) == 0 ? image : "";
}

std::string valueOf(const platform::NotificationInfo& info, const char* key)
{
    const auto found = info.find(key);
    return found == info.end() ? std::string() : found->second;
}

} // namespace

AppDelegate::AppDelegate(AgentLifecycle& lifecycle)
    : lifecycle_(lifecycle), window_(agent_interface::makeLogWindow(*this))
{
}

AppDelegate::~AppDelegate()
{
    if (observer_)
        platform::NotificationCenter::defaultCenter().removeObserver(*observer_);
}

void AppDelegate::applicationDidFinishLaunching()
{
    statusImage_ = statusImagePath();
    statusItem_ = ui::Toolkit::current().createStatusItem(statusImage_, agent_interface::makeStatusMenu(*this));
    setLoggerSwitches(isDirectory(debugFolder()));
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDebugMsgNotice, [this](const platform::NotificationInfo& info) { noticeShowDebugMsg(info); });
    // The log text itself keeps logLineNum lines (see showDebugMsgOnMainThread).
    timeInterval = 600;
    watchdog_ =
        ui::Toolkit::current().startTimer(std::chrono::seconds(timeInterval * 10), [this] { doCheckAgentTimer(); });
    notifiMsg("設定元件檢察 Timeout 時間 " + std::to_string(timeInterval) + " 分鐘");
    HttpServer& server = getHttpServer();
    std::thread([this, &server] { doStartHttpServer(server); }).detach();
    notifiMsg(std::string(kAgentName) + "Agent 已啟動");
    // A desktop without a status tray shows no item: the log window then
    // offers the commands.
    if (!statusItem_->isShown())
        viewLogger();
}

void AppDelegate::copyLogger()
{
    ui::Toolkit::current().setClipboardText(window_->text(agent_interface::kLogText));
}

void AppDelegate::viewLogger()
{
    window_->show();
}

void AppDelegate::clearLogger()
{
    window_->setText(agent_interface::kLogText, "");
    notifiMsg("清除作業記錄");
}

void AppDelegate::closeLogger()
{
    window_->hide();
}

void AppDelegate::debugModeCheck(bool on)
{
    // A folder that cannot be made here is tried again for each log line
    // (appendFileLog), which is where a failure costs a line.
    if (on && !isDirectory(debugFolder()))
        static_cast<void>(makePrivateFolders(debugFolder()));
    setLoggerSwitches(on);
}

void AppDelegate::setLoggerSwitches(bool on)
{
    loggerState_ = on;
    window_->setChecked(agent_interface::kLoggerStateBox, on);
    if (statusItem_)
        statusItem_->menu().setChecked(agent_interface::kLoggerStateItem, on);
}

void AppDelegate::openLoggerFinder()
{
    // A menu action has no one to answer: a desktop without a file manager
    // simply shows nothing.
    if (isDirectory(debugFolder()))
        static_cast<void>(platform::openWithDefaultApp(debugFolder()));
}

void AppDelegate::viewSetting()
{
    SettingDlg dialog;
    dialog.setLineNumber(logLineNum);
    if (dialog.runModal() != 1 || dialog.lineNum() < 1)
        return;
    const bool changed = dialog.lineNum() != logLineNum;
    logLineNum = dialog.lineNum();
    if (changed)
        notifiMsg("重新指定作業記錄行數為 " + std::to_string(logLineNum));
}

void AppDelegate::viewAbout()
{
    AboutDlg().runModal();
}

void AppDelegate::doCheckAgentTimer()
{
    if (!httpServer_)
        return;
    HttpServer::Workers& workers = httpServer_->getWorkers();
    notifiMsg("執行中的中介子程式數量 ： " + std::to_string(workers.size()));
    std::vector<std::string> tokens;
    for (const auto& entry : workers)
        tokens.push_back(entry.first);
    for (const std::string& token : tokens) {
        const auto found = workers.find(token);
        // A worker whose call is running (in a window, say) is not idle.
        if (found == workers.end() || found->second.get() == httpServer_->workerInService() ||
            !found->second->detectTimeOut())
            continue;
        notifiMsg("TokenId(" + loggedToken(token) + ") 作業逾時, 強制結束");
        const std::unique_ptr<WorkerObject> worker = std::move(found->second);
        workers.erase(found);
        worker->closeWorker();
    }
}

void AppDelegate::closeAllWorkers()
{
    if (!httpServer_)
        return;
    HttpServer::Workers workers = std::move(httpServer_->getWorkers());
    httpServer_->getWorkers().clear();
    for (auto& entry : workers)
        entry.second->closeWorker();
}

void AppDelegate::restartAgent()
{
    closeAllWorkers();
    lifecycle_.relaunch();
}

void AppDelegate::closeAgent()
{
    closeAllWorkers();
    lifecycle_.terminate(0);
}

void AppDelegate::noticeShowDebugMsg(const platform::NotificationInfo& info)
{
    debug(info);
}

void AppDelegate::debug(const platform::NotificationInfo& info)
{
    const std::string msg = valueOf(info, "msg");
    const std::string line = CommonUtility::getCurrentTime("yyyy/MM/dd HH:mm:ss.SSS") + " " + msg + "\n";
    platform::performOnMainThread([this, line] { showDebugMsgOnMainThread(line); }, true);
    if (loggerState_)
        appendFileLog(msg, valueOf(info, "type"));
}

void AppDelegate::showDebugMsgOnMainThread(const std::string& line)
{
    // The shown text is read in place: a copy of it per line would cost as
    // much as the rest of the line's work.
    const std::string& text = window_->control(agent_interface::kLogText).text;
    window_->setText(agent_interface::kLogText, logLines_.append(text, line, logLineNum));
}

void AppDelegate::appendFileLog(const std::string& msg, const std::string& type)
{
    const std::string folder = debugFolder() + "/" + type;
    const std::string file =
        folder + "/" + type + "_" + kAgentName + "." + CommonUtility::getCurrentTime("yyyy-MM-dd") + ".log";
    const std::string line = "[" + CommonUtility::getCurrentTime("yyyy-MM-dd HH:mm:ss") + "] " + msg + "\n";
    // A line that cannot be written is lost; the window still shows it.
    // Logging the failure would only come back here.
    std::lock_guard<std::mutex> lock(fileLogMutex_);
    if (makePrivateFolders(folder))
        static_cast<void>(appendToPrivateFile(file, line));
}

void AppDelegate::notifiMsg(const std::string& text)
{
    platform::postDebugMsg(kLogType, text);
}

HttpServer& AppDelegate::getHttpServer()
{
    if (!httpServer_) {
        httpServer_ = std::make_unique<HttpServer>();
        registerTokenWorker(*httpServer_);
        registerCapiWorker(*httpServer_);
        agentLanguage_ = languageOf(platform::preferredLanguages().front());
        httpServer_->setLanguage(agentLanguage_);
    }
    return *httpServer_;
}

void AppDelegate::doStartHttpServer(HttpServer& server)
{
    server.startServer();
}

std::string AppDelegate::debugFolder()
{
    return platform::homeDirectory() + "/.zela/ZELAAgent";
}
