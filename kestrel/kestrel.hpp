#pragma once

// Every public class of the kestrel library.

#include <kestrel/platform/converters.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>
