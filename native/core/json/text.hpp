// Everything about JSON texts in one include: the writers, the reader and
// the plain text of a value.
#pragma once

#include "core/json/parse.hpp"
#include "core/json/value_to_string.hpp"
#include "core/json/write.hpp"
