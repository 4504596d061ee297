/*
 * Shows a delegate's log window with fixed sample lines, under a lifecycle whose quit and restart
 * do nothing, and returns when the modal run ends.
 */
#include "ShellWindowGallery.h"

#include "AgentLifecycle.h"
#include "AppDelegate.h"

namespace {

// The gallery neither quits nor restarts.
class StayingLifecycle : public AgentLifecycle {
public:
    void terminate(int) override {}
    void relaunch() override {}
};

} // namespace

void showLogWindow()
{
    // Declared before the delegate that is built on it, so it is destroyed after it.
    StayingLifecycle lifecycle;
    AppDelegate delegate(lifecycle);
    for (const char* msg :
         {"設定元件檢察 Timeout 時間 600 分鐘", "OrvaneAgentAgent 已啟動", "begin startServer()",
          "執行 loadCertificate() 成功", "資料接收及處理程序已啟動, port=45500", "開始接收用戶端服務請求",
          "讀取結束，共讀取 193 個字元", "Enable domain whitelist", "headerOrigin : https://bank.example",
          "Match headerOrigin", "call processRequest() 執行 InitDLL", "執行中的中介子程式數量 ： 1"})
        delegate.debug({{"type", "BasicAgent"}, {"msg", msg}});
    delegate.window().runModal();
}
