#pragma once
// The transaction confirmation window: shows the transaction and, within a
// 30-second countdown, waits until the chip card was pulled out of the
// reader and inserted again before "確定" can be pressed.
#include <memory>
#include <string>

#include <ui/Timer.h>
#include <ui/Window.h>

namespace zelaatm {

class TradeCheckDlg {
public:
    enum Result { Confirmed = 0, Cancelled = 1, TimedOut = 12 };
    static constexpr int kSeconds = 30;

    TradeCheckDlg();
    ~TradeCheckDlg();
    TradeCheckDlg(const TradeCheckDlg&) = delete;
    TradeCheckDlg& operator=(const TradeCheckDlg&) = delete;

    void setEdit1(const std::string& text) { edit1_ = text; }
    void setEdit2(const std::string& text) { edit2_ = text; }
    void setEdit3(const std::string& text) { edit3_ = text; }
    void setEdit4(const std::string& text) { edit4_ = text; }
    void setStatic1(const std::string& text) { static1_ = text; }
    void setStatic2(const std::string& text) { static2_ = text; }
    void setStatic3(const std::string& text) { static3_ = text; }
    void setStatic4(const std::string& text) { static4_ = text; }
    const std::string& edit1() const { return edit1_; }
    const std::string& edit2() const { return edit2_; }
    const std::string& edit3() const { return edit3_; }
    const std::string& edit4() const { return edit4_; }
    const std::string& static1() const { return static1_; }
    const std::string& static2() const { return static2_; }
    const std::string& static3() const { return static3_; }
    const std::string& static4() const { return static4_; }

    // The reader whose card is watched.
    void setReader(const std::string& reader);

    // Builds the window, runs it modally with its one-second timer (main
    // thread) and orders it out: Confirmed, Cancelled or TimedOut. Run once.
    int runModal();

    // One tick of the countdown and of the presence check.
    void updateTime();
    void ConfirmButtonClick();
    void CancelButtonClick();

private:
    void buildContents();
    void end(int code);

    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<ui::Timer> timer_;
    std::string edit1_, edit2_, edit3_, edit4_;
    std::string static1_, static2_, static3_, static4_;
    int Count = kSeconds;
    int status = 3;   // last card state seen: 3 present, 2 absent
    int m_iCount = 0; // transitions seen: 0 await pull-out, 1 await insertion, 2 done
    int retcode_ = Cancelled;
    bool ended_ = false;
};

} // namespace zelaatm
