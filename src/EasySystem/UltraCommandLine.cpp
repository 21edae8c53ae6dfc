/*
 * Turns the process arguments into a flat list of named parameters, each holding its following
 * values. ReadCommandLine reads NUL-separated arguments from /proc/self/cmdline through
 * ProcessArguments, drops empty ones, converts them to the process code page and hands them to
 * ParseArguments. ParseArguments appends each parameter to the root TUltraCmdLineParam, which owns
 * them through its item list. UltraCommandLine builds one such object on first call.
 */
#include "EasySystem/UltraCommandLine.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

// --- TUltraCmdLineParam -----------------------------------------------------

const TClassInfo& TUltraCmdLineParam::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraCmdLineParam>("TUltraCmdLineParam");
    return info;
}

TUltraCmdLineParam::TUltraCmdLineParam(TComponent* owner) : TUltraItemObject(owner) {}

TUltraCmdLineParam* TUltraCmdLineParam::Params(int index) const
{
    return static_cast<TUltraCmdLineParam*>(Items(index));
}

int TUltraCmdLineParam::IndexOf(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(Params(i)->Name(), name))
            return i;
    return -1;
}

TUltraCmdLineParam* TUltraCmdLineParam::NewParam(const std::string& name)
{
    auto* param = new TUltraCmdLineParam(this);
    // Owned through the list like every child, not as a component.
    RemoveComponent(param);
    param->SetName(name);
    Add(param);
    return param;
}

int32_t TUltraCmdLineParam::Compare(const TUltraLinkObject& other) const
{
    auto* o = dynamic_cast<const TUltraCmdLineParam*>(&other);
    // Parameters are ordered by name ignoring case; any other kind of object yields
    // kUltraIncomparable.
    return o ? CompareText(name_, o->name_) : kUltraIncomparable;
}

void TUltraCmdLineParam::Assign(const TPersistent& source)
{
    // The base class copies first, and the name and values are copied only when the source is also
    // a parameter.
    inherited::Assign(source);
    if (auto* s = dynamic_cast<const TUltraCmdLineParam*>(&source)) {
        name_ = s->name_;
        values_.Assign(s->values_);
    }
}

// --- TUltraCommandLine ------------------------------------------------------

const TClassInfo& TUltraCommandLine::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraCommandLine>("TUltraCommandLine");
    return info;
}

TUltraCommandLine::TUltraCommandLine(TComponent* owner)
    : TUltraComponent(owner), params_(std::make_unique<TUltraCmdLineParam>(nullptr))
{
}

TUltraCommandLine::~TUltraCommandLine() = default;

TUltraCmdLineParam* TUltraCommandLine::FindParam(const std::string& name) const
{
    // A missing name gives IndexOf -1, and the header says Params gives none when the index is out
    // of range.
    return params_->Params(params_->IndexOf(name));
}

void TUltraCommandLine::Clear()
{
    params_->Clear();
}

std::vector<std::string> TUltraCommandLine::ProcessArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    // For example, "app\0-v\0x\0" gives "app", "-v", "x", and the trailing NUL ends the loop
    // because start then equals the size. "a\0\0b" gives an empty middle argument.
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin());  // the program name
    return args;
}

std::string TUltraCommandLine::ProgramStartName()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    // rfind gives npos when there is no '/', and npos + 1 wraps to 0, so the whole string is kept.
    // For example, "/usr/bin/app" gives "app".
    std::string name = first.substr(first.rfind('/') + 1);
    // A first argument ending in '/', or naming "." or "..", names no file, so the executable's
    // link target is used instead, with a fixed name when readlink fails.
    if (name.empty() || name == "." || name == "..") {
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        const std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("sonavi");
        name = exe.substr(exe.rfind('/') + 1);
    }
    return OsPathToAnsi(name);
}

void TUltraCommandLine::ReadCommandLine()
{
    // Clearing first means a second read replaces the parameters instead of adding to them.
    Clear();
    std::vector<std::string> args;
    for (const std::string& arg : ProcessArguments())
        if (!arg.empty())
            args.push_back(OsPathToAnsi(arg));
    if (!args.empty())
        ParseArguments(args);
}

void TUltraCommandLine::ParseArguments(const std::vector<std::string>& arguments)
{
    TUltraCmdLineParam* current = nullptr;
    for (const std::string& arg : arguments) {
        // A bare "-" makes a parameter with an empty name.
        if (!arg.empty() && arg[0] == '-')
            current = params_->NewParam(arg.substr(1));
        else if (current)
            current->Values().Add(arg);
        else
            current = params_->NewParam(arg);
    }
}

TUltraCommandLine& UltraCommandLine()
{
    // The lambda runs once, under the language's thread-safe static initialisation.
    static const std::unique_ptr<TUltraCommandLine> commandLine = [] {
        auto c = std::make_unique<TUltraCommandLine>(nullptr);
        c->ReadCommandLine();
        return c;
    }();
    return *commandLine;
}
