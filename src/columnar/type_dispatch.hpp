// Calls a generic lambda `f.template operator()<T>()` with the C type that
// stores the values of a fixed-width type id (Date32 as int32, Date64 and
// Timestamp as int64). Callers pass only fixed-width ids.
#pragma once

#include <cstdint>

#include "columnar/data_type.hpp"

namespace vyk::columnar {

template <class F>
decltype(auto) dispatch_fixed_width(TypeId id, F&& f) {
    switch (id) {
        case TypeId::Int8: return f.template operator()<int8_t>();
        case TypeId::Int16: return f.template operator()<int16_t>();
        case TypeId::Int32: case TypeId::Date32: return f.template operator()<int32_t>();
        case TypeId::UInt8: return f.template operator()<uint8_t>();
        case TypeId::UInt16: return f.template operator()<uint16_t>();
        case TypeId::UInt32: return f.template operator()<uint32_t>();
        case TypeId::UInt64: return f.template operator()<uint64_t>();
        case TypeId::Float32: return f.template operator()<float>();
        case TypeId::Float64: return f.template operator()<double>();
        default: return f.template operator()<int64_t>();
    }
}

}  // namespace vyk::columnar
