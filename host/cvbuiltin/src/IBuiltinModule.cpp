#include <cvbuiltin/IBuiltinModule.hpp>

// Out of line so that the interface's type information lives in this library.
namespace Corvane::builtin {

IBuiltinModule::IBuiltinModule() = default;
IBuiltinModule::~IBuiltinModule() = default;

}  // namespace Corvane::builtin
