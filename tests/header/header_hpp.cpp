// SPDX-License-Identifier: MIT
// The C++ header compiles for hosts with strict warnings, without exceptions
// or RTTI, and its types refuse what would store or read a value at a width
// the other side does not expect. Compiled, not run: every check is static.
#include "tavo.hpp"

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// Set and Get take a type only where this holds; any other stops the build
// with a static_assert that names the seven kinds (check_refused_uses.sh
// builds such calls and reads the message).
template <typename T>
constexpr bool kSettable = tavo::detail::kIsScalar<T>;
template <typename T>
constexpr bool kGettable = tavo::detail::kIsScalar<T>;

// The seven kinds, by the types that hold them.
static_assert(kSettable<char> && kSettable<short> && kSettable<int> && kSettable<unsigned> &&
              kSettable<long> && kSettable<long long> && kSettable<float> && kSettable<double>);
static_assert(kGettable<char> && kGettable<std::int16_t> && kGettable<std::int32_t> &&
              kGettable<std::uint32_t> && kGettable<std::int64_t> && kGettable<float> &&
              kGettable<double>);
// No kind of their own: storing them as another would change their width or
// their meaning.
static_assert(!kSettable<bool> && !kSettable<signed char> && !kSettable<unsigned char> &&
              !kSettable<unsigned short> && !kSettable<unsigned long> && !kSettable<long double> &&
              !kSettable<wchar_t> && !kSettable<char32_t> && !kSettable<const char *> &&
              !kSettable<std::string>);
static_assert(!kGettable<bool> && !kGettable<unsigned long> && !kGettable<std::string>);

// Byte views come from byte ranges only; a string literal would bring its NUL.
static_assert(std::is_convertible_v<const std::vector<unsigned char> &, tavo::ByteView>);
static_assert(std::is_convertible_v<const std::string &, tavo::ByteView>);
static_assert(std::is_convertible_v<std::string_view, tavo::ByteView>);
static_assert(std::is_convertible_v<const std::array<unsigned char, 4> &, tavo::ByteView>);
static_assert(std::is_convertible_v<const std::vector<std::byte> &, tavo::ByteView>);
static_assert(std::is_convertible_v<const tavo::Buffer &, tavo::ByteView>);
static_assert(!std::is_convertible_v<const std::vector<int> &, tavo::ByteView>);
static_assert(!std::is_convertible_v<const char (&)[4], tavo::ByteView>);
#if __cplusplus >= 202002L
static_assert(std::is_convertible_v<std::span<const unsigned char>, tavo::ByteView>);
static_assert(std::is_convertible_v<std::span<const std::byte>, tavo::ByteView>);
static_assert(std::is_convertible_v<tavo::ByteView, std::span<const unsigned char>>);
#endif

// One owner each.
static_assert(!std::is_copy_constructible_v<tavo::List> &&
              std::is_nothrow_move_constructible_v<tavo::List> &&
              std::is_nothrow_move_assignable_v<tavo::List>);
static_assert(!std::is_copy_constructible_v<tavo::Buffer> &&
              std::is_nothrow_move_constructible_v<tavo::Buffer> &&
              std::is_nothrow_move_assignable_v<tavo::Buffer>);
static_assert(!std::is_copy_constructible_v<tavo::Expected<tavo::List>>);
// A result does not turn into a number, or a number into a result, unseen.
static_assert(!std::is_convertible_v<int, tavo::Result> &&
              !std::is_convertible_v<tavo::Result, int>);
static_assert(tavo::Result(TAVO_ERR_REPEATED) == TAVO_ERR_REPEATED && tavo::Result().ok());

}  // namespace

// Instantiates every template for the host's compiler, so that their warnings
// show here rather than in a host's build.
int tavo_header_hpp_anchor(const unsigned char *bytes, std::size_t size) {
    tavo::List list;
    int failures = 0;
    failures += !list.Set("c", 'c') + !list.Set("s", short{1}) + !list.Set("i", 1) +
                !list.Set("u", 1u) + !list.Set("l", 1L) + !list.Set("q", 1LL) +
                !list.Set("f", 1.0f) + !list.Set("d", 1.0) + !list.SetString("t", "text") +
                !list.SetBytes(std::string("b"), tavo::ByteView(bytes, size));
    failures += !list.Get<char>("c") + !list.Get<short>("s") + !list.Get<int>("i") +
                !list.Get<unsigned>("u") + !list.Get<long>("l") + !list.Get<long long>("q") +
                !list.Get<float>("f") + !list.Get<double>("d") + !list.GetString("t") +
                !list.GetBytes(std::string_view("b"));
    for (const tavo::Record &record : list) {
        failures += record.name.empty() + record.value.empty();
    }
    tavo::Expected<std::vector<unsigned char>> message = list.Serialize(5);
    if (message) {
        tavo::Expected<tavo::List> parsed = tavo::List::Parse(*message);
        failures += !parsed + !tavo::TagOf(*message) + !tavo::MessageLength(*message);
        failures += static_cast<int>(parsed ? parsed->size() : 0);
    }
    return failures + static_cast<int>(std::string_view(list.Set("i", 2).text()).size());
}
