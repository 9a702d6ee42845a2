// Overloaded: one callable made of several lambdas, so that std::visit can
// take one lambda per alternative of a variant.
#pragma once

namespace vyk {

template <class... Fns>
struct Overloaded : Fns... {
    using Fns::operator()...;
};
// clang 16 (the fuzz build) does not deduce aggregate template arguments.
template <class... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

}  // namespace vyk
