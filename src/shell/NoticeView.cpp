/*
 * Shows the notice page in a label: Navigate clears the buffer and starts an asynchronous GET, the
 * client's data events append body bytes to FBody, and RequestDone decodes and shows the page on a
 * 200 answer, logs the result either way, clears the buffer and reports to OnLoaded.
 */
#include "shell/NoticeView.h"

#include <QStringDecoder>

#include "platform/http/HttpCli.h"
#include "platform/log/Log.h"
#include "platform/rtl/QtText.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Pages name their encoding in the header or not at all; text that is not
// valid UTF-8 is taken as the process code page, as the site's pages are.
QString DecodePage(const std::string& body, const std::string& contentType)
{
    // UTF-8 is tried when the header names it or when there is no content type at all; any bad
    // byte sets hasError, and the body is then read with the process code page instead.
    if (LowerCase(contentType).find("charset=utf-8") != std::string::npos || contentType.empty()) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())));
        if (!utf8.hasError())
            return text;
    }
    return AnsiToQString(body);
}

}  // namespace

TNoticeView::TNoticeView(QWidget* parent) : QLabel(parent), FClient(std::make_unique<THttpCli>())
{
    setObjectName("wbNotice");
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Bodies are capped at MaxPageSize, 256 KiB.
    FClient->SetMaxBodySize(MaxPageSize);
    FClient->SetFollowRelocation(true);
    FClient->SetConnectTimeout(10000);
    FClient->SetIdleTimeout(20000);
    FClient->OnDocData = [this](TObject*, const char* buffer, int len) {
        FBody.append(buffer, static_cast<size_t>(len));
    };
    FClient->OnRequestDone = [this](TObject*, THttpRequest, uint16_t error) { RequestDone(error); };
}

TNoticeView::~TNoticeView()
{
    // The callbacks are dropped before Abort, so nothing raised from here on reaches the view
    // being destroyed.
    FClient->OnRequestDone = nullptr;
    FClient->OnDocData = nullptr;
    FClient->Abort();
}

void TNoticeView::Navigate(const std::string& url)
{
    FUrl = url;
    // Bytes left by a replaced load are dropped before the new request starts.
    FBody.clear();
    FClient->SetURL(url);
    FClient->GetASync();
}

void TNoticeView::RequestDone(uint16_t error)
{
    // Only a transport success with final status 200 counts; redirects are followed by the client,
    // so this is the status after them.
    const bool ok = error == 0 && FClient->StatusCode() == 200;
    if (ok) {
        setText(DecodePage(FBody, FClient->ContentType()));
        logging::NameValue("Notice page loaded", FUrl);
    } else {
        logging::Error(Format("Notice page %s not loaded: %s (status %d)", FUrl.c_str(),
                              FClient->RequestDoneErrorText().c_str(), FClient->StatusCode()));
    }
    FBody.clear();
    if (OnLoaded)
        OnLoaded(FUrl, ok);
}
