#pragma once
// wbNotice: the small hidden view of the maker's notice page. It loads the
// page over the page client and shows it as rich text; nothing in the page
// runs and its links open nothing. Main thread only: the client's events
// arrive on the event loop.

#include <QLabel>

#include <functional>
#include <memory>
#include <string>

class THttpCli;

class TNoticeView : public QLabel {
public:
    explicit TNoticeView(QWidget* parent);
    ~TNoticeView() override;

    // Starts loading the page; a load still running is replaced.
    void Navigate(const std::string& url);
    const std::string& LocationURL() const { return FUrl; }

    // After each load: ok when the page came (status 200) and is shown.
    std::function<void(const std::string& url, bool ok)> OnLoaded;

    static constexpr int64_t MaxPageSize = 256 * 1024;

private:
    void RequestDone(uint16_t error);

    std::unique_ptr<THttpCli> FClient;
    std::string FUrl;
    std::string FBody;
};
