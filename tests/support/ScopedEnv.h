#pragma once
// An environment variable set for a scope: the value it had, or its absence,
// comes back at the scope's end (also when an assertion leaves early).
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A test whose program threads read the environment (the Trash's place, the
// temporary folder) sets this: called before each change, what it returns is
// held until the old value is back (the threads wait meanwhile).
inline std::function<std::shared_ptr<void>()>& EnvironmentChangeHold()
{
    static std::function<std::shared_ptr<void>()> hold;
    return hold;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (EnvironmentChangeHold())
            m_hold = EnvironmentChangeHold()();
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // A thread that reads it may have started since the change.
        if (!m_hold && EnvironmentChangeHold())
            m_hold = EnvironmentChangeHold()();
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
        m_hold.reset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
    std::shared_ptr<void> m_hold;
};
