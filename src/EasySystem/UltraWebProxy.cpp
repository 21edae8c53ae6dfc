/*
 * Holds proxy settings as a streamable item. Assign copies them between records. The stream form
 * is a tag of 1, then the five settings, then the base item's data. One instance without an owner
 * is made on first use and kept for the whole process.
 */
#include "EasySystem/UltraWebProxy.h"

#include <memory>

const TClassInfo& TUltraWebProxy::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraWebProxy>(
        "TUltraWebProxy", {
                              Property("UseProxy", &TUltraWebProxy::UseProxy).WithDefault(false),
                              Property("Host", &TUltraWebProxy::Host),
                              Property("Port", &TUltraWebProxy::Port).WithDefault(80),
                              Property("UserName", &TUltraWebProxy::UserName),
                              Property("Password", &TUltraWebProxy::Password),
                          });
    return info;
}

TUltraWebProxy::TUltraWebProxy(TComponent* owner) : TUltraItemObject(owner) {}

void TUltraWebProxy::Assign(const TPersistent& source)
{
    inherited::Assign(source);
    // The settings are copied only from another proxy record; any other source gets only the base
    // class's Assign.
    if (auto* s = dynamic_cast<const TUltraWebProxy*>(&source)) {
        UseProxy = s->UseProxy;
        Host = s->Host;
        Port = s->Port;
        UserName = s->UserName;
        Password = s->Password;
    }
}

void TUltraWebProxy::LoadFromStream(TStream& stream)
{
    // Only tag 1 is read as settings. With any other tag the five fields keep their current
    // values, and the base data is read next.
    if (TUltraStream::ReadInt32(stream) == 1) {
        UseProxy = TUltraStream::ReadFlag(stream);
        Host = TUltraStream::ReadText(stream);
        Port = TUltraStream::ReadInt32(stream);
        UserName = TUltraStream::ReadText(stream);
        Password = TUltraStream::ReadText(stream);
    }
    inherited::LoadFromStream(stream);
}

void TUltraWebProxy::SaveToStream(TStream& stream)
{
    // The write order has to match LoadFromStream field for field.
    TUltraStream::WriteInt32(stream, 1);
    TUltraStream::WriteFlag(stream, UseProxy);
    TUltraStream::WriteText(stream, Host);
    TUltraStream::WriteInt32(stream, Port);
    TUltraStream::WriteText(stream, UserName);
    TUltraStream::WriteText(stream, Password);
    inherited::SaveToStream(stream);
}

TUltraWebProxy& UltraWebProxy()
{
    static const std::unique_ptr<TUltraWebProxy> proxy = std::make_unique<TUltraWebProxy>(nullptr);
    return *proxy;
}

namespace {
// Exists from module initialisation on, as the rest of the library expects.
[[maybe_unused]] TUltraWebProxy& kProxyReady = UltraWebProxy();
}  // namespace
