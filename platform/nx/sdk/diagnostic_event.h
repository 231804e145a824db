// Integration diagnostic event: a message for the operator with a severity level.
#pragma once

#include <string>

#include <nx/sdk/ref_countable.h>

namespace nx::sdk {

class IIntegrationDiagnosticEvent: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IIntegrationDiagnosticEvent"; }

    enum class Level: int { info = 0, warning = 1, error = 2 };

    virtual Level level() const = 0;
    /** Both valid while the object lives and never null. */
    virtual const char* caption() const = 0;
    virtual const char* description() const = 0;
};

class IntegrationDiagnosticEvent: public RefCountable<IIntegrationDiagnosticEvent>
{
public:
    IntegrationDiagnosticEvent(Level level, std::string caption, std::string description):
        m_level(level), m_caption(std::move(caption)), m_description(std::move(description))
    {
    }

    Level level() const override { return m_level; }
    const char* caption() const override { return m_caption.c_str(); }
    const char* description() const override { return m_description.c_str(); }

private:
    const Level m_level;
    const std::string m_caption;
    const std::string m_description;
};

} // namespace nx::sdk
