// The command table and the handler that the shell calls for every page call
// that is not a shell service. Names match exactly (byte for byte, case
// included); each matched call runs as its own task on the runtime, which reads
// the arguments, runs the body and answers the call once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/native/app_state.hpp"
#include "app/native/command_args.hpp"
#include "platform/runtime/task.hpp"
#include "platform/shell/api.hpp"

namespace tarnwick_lib {

// What a body receives besides its keys. `app` and `state` are set only when
// the command's row injects them; `session` only when the row takes the
// scanner's session epoch as its call arrives.
struct CommandContext {
  std::string_view command;
  std::shared_ptr<platform::shell::AppHandle> app;
  AppStatePtr state;
  std::optional<std::uint64_t> session = std::nullopt;
};

// A success value as JSON (null for none) or the failure's text.
using CommandResult = platform::Result<Json>;

template <class A>
using CommandBody = rt::Task<CommandResult> (*)(CommandContext, A);

struct Injected {
  bool app = false;
  bool state = false;
};
inline constexpr Injected kInjectNone{false, false};
inline constexpr Injected kInjectApp{true, false};
inline constexpr Injected kInjectState{false, true};
inline constexpr Injected kInjectAppState{true, true};

using CommandRunner = rt::Task<CommandResult> (*)(CommandContext, Json);
// The loop a call starts on (the loop of the socket it talks to), or nullopt for any.
using LoopChoice = std::optional<rt::Executor> (*)(const AppState&);
// Takes (or begins) the scanner's session epoch for a call as it arrives, in
// arrival order, before its task is started.
using ArrivalTicket = std::uint64_t (*)(const AppState&);
// Reads a call's keys by the row's shape without running its body.
using ArgsCheck = platform::Result<void> (*)(std::string_view command, const Json& args);

// Reads the keys of shape A and runs Body, or answers the first argument error.
template <class A, CommandBody<A> Body>
rt::Task<CommandResult> read_and_run(CommandContext ctx, Json args) {
  auto read = read_args<A>(ctx.command, args);
  if (!read) co_return std::move(read).error();
  auto body = Body(std::move(ctx), std::move(*read));
  co_return co_await std::move(body);
}

template <class A>
platform::Result<void> check_args(std::string_view command, const Json& args) {
  auto read = read_args<A>(command, args);
  if (!read) return std::move(read).error();
  return {};
}

// A row names its argument shape and its body as &run_command<Shape, &body>.
template <class A, CommandBody<A> Body>
struct CommandShape {};
template <class A, CommandBody<A> Body>
inline constexpr CommandShape<A, Body> run_command{};

struct CommandEntry {
  template <class A, CommandBody<A> Body>
  constexpr CommandEntry(std::string_view name_, Injected injected_, const CommandShape<A, Body>*)
      : name(name_), injected(injected_), run(&read_and_run<A, Body>), args(&check_args<A>) {}
  template <class A, CommandBody<A> Body>
  constexpr CommandEntry(std::string_view name_, Injected injected_, const CommandShape<A, Body>* shape,
                         LoopChoice loop_)
      : CommandEntry(name_, injected_, shape) {
    loop = loop_;
  }
  template <class A, CommandBody<A> Body>
  constexpr CommandEntry(std::string_view name_, Injected injected_, const CommandShape<A, Body>* shape,
                         ArrivalTicket ticket_, LoopChoice loop_ = nullptr)
      : CommandEntry(name_, injected_, shape) {
    ticket = ticket_;
    loop = loop_;
  }

  std::string_view name;
  Injected injected;
  CommandRunner run;
  ArgsCheck args;
  LoopChoice loop = nullptr;
  ArrivalTicket ticket = nullptr;
};

inline constexpr std::size_t kCommandCount = 27;
std::span<const CommandEntry> command_table();

// Exact, case-sensitive match; null when the name is not in `table`.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

// Starts the call's task and answers true, or answers false for a name not in
// the table (the shell then rejects it with "Command {} not found"). Never blocks.
bool dispatch_command(const AppStatePtr& state, platform::shell::Invocation call);
bool dispatch_command(const AppStatePtr& state, platform::shell::Invocation call, std::span<const CommandEntry> table);

// The handler that run() installs: dispatch_command over the one AppState.
platform::shell::CommandHandler make_command_handler(AppStatePtr state);

}  // namespace tarnwick_lib
