#pragma once
// The program's arguments as named parameters: "-name" starts a parameter,
// the plain arguments after it are its values. Letter case is ignored when a
// parameter is looked up.

#include <memory>
#include <string>
#include <vector>

#include "EasySystem/UltraLinkObjects.h"
#include "platform/rtl/StringList.h"

// One parameter, and, as the container of the command line, the list of all
// of them in argument order.
class TUltraCmdLineParam : public TUltraItemObject {
    SONAVI_CLASS(TUltraCmdLineParam, TUltraItemObject)

public:
    explicit TUltraCmdLineParam(TComponent* owner = nullptr);

    // The parameter's name; it hides the component name, which must be an
    // identifier while arguments may be anything.
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    TStringList& Values() { return values_; }
    const TStringList& Values() const { return values_; }

    // As a container: the parameter at index, none when out of range.
    TUltraCmdLineParam* Params(int index) const;
    // First parameter of that name (letter case ignored), or -1.
    int IndexOf(const std::string& name) const;
    // Appends a parameter of that name, owned by this container.
    TUltraCmdLineParam* NewParam(const std::string& name);

    // Name without regard to letter case.
    int32_t Compare(const TUltraLinkObject& other) const override;
    // Also copies Name and Values from another parameter.
    void Assign(const TPersistent& source) override;

private:
    std::string name_;
    TStringList values_;
};

class TUltraCommandLine : public TUltraComponent {
    SONAVI_CLASS(TUltraCommandLine, TUltraComponent)

public:
    explicit TUltraCommandLine(TComponent* owner = nullptr);
    ~TUltraCommandLine() override;

    TUltraCmdLineParam& Params() const { return *params_; }
    // First parameter of that name (letter case ignored), or none.
    TUltraCmdLineParam* FindParam(const std::string& name) const;

    void Clear() override;
    // Parses the process's arguments (not the program name), leaving out
    // empty ones, converted to the process code page.
    void ReadCommandLine();
    void ParseArguments(const std::vector<std::string>& arguments);

    // The arguments this process was started with, argv[1] onwards as the
    // system passed them (UTF-8 on any sane locale).
    static std::vector<std::string> ProcessArguments();
    // The file name, without folder, that the program was started by (a
    // symbolic link keeps its own name); the executable's name when argv[0]
    // names no file. Process code page.
    static std::string ProgramStartName();

private:
    std::unique_ptr<TUltraCmdLineParam> params_;
};

// The process's command line, read on first use: callers reach it after
// main() has set the process code page.
TUltraCommandLine& UltraCommandLine();
