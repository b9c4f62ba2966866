#include "platform/web_address.h"

#include <QByteArray>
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

std::string PercentEncodeQueryValue(std::string_view value)
{
    // Everything but the unreserved letters, digits and "-._~" is escaped, so that '&', '#', '+' or a
    // space in the value cannot end it or start another parameter.
    // The bytes as they are: a value that is not UTF-8 keeps each of its bytes.
    const QByteArray encoded = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toPercentEncoding();
    return std::string(encoded.constData(), static_cast<size_t>(encoded.size()));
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
