// Opening a web address in the desktop's browser. Only http and https addresses are opened: a
// setting or a text that names a file, a program or any other scheme is refused, so nothing the
// program reads is ever run.
//
// Threads: UI thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// True for an absolute http or https address with a host (the scheme in any letter case).
bool IsWebAddress(std::string_view address);
// A value for an address's query: every byte but the unreserved letters, digits, "-", ".", "_"
// and "~" percent-encoded, so that no value read from a file can end the value, add a parameter or
// change the address.
std::string PercentEncodeQueryValue(std::string_view value);
// Hands the address to the desktop's URL handler. False when it is not a web address or the
// desktop refuses it.
bool OpenWebAddress(const std::string& address);

// Replaces the desktop's handler behind OpenWebAddress (null: the desktop again); tests install
// one so that nothing starts a browser. Only web addresses ever reach it.
using WebAddressHandler = std::function<bool(const std::string& address)>;
void SetWebAddressHandler(WebAddressHandler handler);
