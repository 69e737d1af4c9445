// SPDX-License-Identifier: MIT
// Which sanitizer the test executable is built with: a few cases cannot run
// under one (a sanitizer's own frames on a small stack, its reports of a
// signal handler's allocation). GCC says so with a macro, clang through
// __has_feature.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TAVO_TEST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVO_TEST_THREAD_SANITIZED 1
#endif
#endif
#ifndef TAVO_TEST_THREAD_SANITIZED
#define TAVO_TEST_THREAD_SANITIZED 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TAVO_TEST_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_TEST_ADDRESS_SANITIZED 1
#endif
#endif
#ifndef TAVO_TEST_ADDRESS_SANITIZED
#define TAVO_TEST_ADDRESS_SANITIZED 0
#endif

#define TAVO_TEST_SANITIZED (TAVO_TEST_THREAD_SANITIZED || TAVO_TEST_ADDRESS_SANITIZED)
