#pragma once

// Every name the builtin-module component takes from the module it wraps,
// derived from the one build parameter BUILTIN_MODULE (the module's name).
#ifndef BUILTIN_MODULE
#error "BUILTIN_MODULE must name the wrapped module"
#endif

#define BUILTIN_CONCAT_(a, b) a##b
#define BUILTIN_CONCAT(a, b) BUILTIN_CONCAT_(a, b)
#define BUILTIN_STRING_(x) #x
#define BUILTIN_STRING(x) BUILTIN_STRING_(x)

// Corvane::builtin::_<module>_builtinimpl_
#define BUILTIN_NAMESPACE BUILTIN_CONCAT(BUILTIN_CONCAT(_, BUILTIN_MODULE), _builtinimpl_)

// The module's header, <module>/<module>.h, and its two entry points.
#define BUILTIN_MODULE_HEADER BUILTIN_STRING(BUILTIN_MODULE/BUILTIN_MODULE.h)
#define BUILTIN_INITIALIZE BUILTIN_CONCAT(TSInitialize_, BUILTIN_MODULE)
#define BUILTIN_TERMINATE BUILTIN_CONCAT(TSTerminate_, BUILTIN_MODULE)

// The module's library relative to the installation root, as the host's
// registry knows it (the host installation's own name and folder).
#define BUILTIN_LIBRARY_PATH u"bin/win64/" BUILTIN_STRING(BUILTIN_MODULE) ".dll"
