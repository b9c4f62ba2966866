#include "platform/web_address.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace {

WebAddressHandler& Handler()
{
    static WebAddressHandler handler;
    return handler;
}

}  // namespace

bool IsWebAddress(std::string_view address)
{
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool OpenWebAddress(const std::string& address)
{
    if (!IsWebAddress(address))
        return false;
    if (Handler())
        return Handler()(address);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

void SetWebAddressHandler(WebAddressHandler handler)
{
    Handler() = std::move(handler);
}
