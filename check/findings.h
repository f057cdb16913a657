// What the checker finds wrong with a module, each kind under a stable
// identifier that scripts can match.
#pragma once

#include "messages.h"

#include <string>
#include <vector>

enum Severity { SEVERITY_BREACH, SEVERITY_WARNING };

// The message in English (the JSON report's) and in the user's language.
struct Finding {
    std::string id;
    Severity severity;
    std::string message;
    std::string local;
};

typedef std::vector<Finding> Findings;

inline Finding make_finding(const char* id, Severity severity, const Both_Texts& message)
{
    return Finding{id, severity, message.english, message.local};
}

inline void add_finding(Findings& findings, const char* id, Severity severity,
                        const Both_Texts& message)
{
    findings.push_back(make_finding(id, severity, message));
}

inline const char* severity_name(Severity severity)
{
    return severity == SEVERITY_BREACH ? "breach" : "warning";
}
