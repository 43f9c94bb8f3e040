#include "launch/launch.h"

namespace zelvan {

LaunchRequest::LaunchRequest(std::string program)
    : program_(std::move(program)),
      program_is_bare_name_(program_.find('/') == std::string::npos) {}

void LaunchRequest::add_argument(std::string argument) {
  arguments_.push_back(std::move(argument));
}

void LaunchRequest::add_arguments(std::vector<std::string> arguments) {
  if (arguments_.empty()) {
    arguments_ = std::move(arguments);
    return;
  }
  arguments_.reserve(arguments_.size() + arguments.size());
  for (std::string& argument : arguments) arguments_.push_back(std::move(argument));
}

void LaunchRequest::set_working_directory(std::string directory) {
  working_directory_ = std::move(directory);
}

void LaunchRequest::add_env_override(std::string key, std::string value) {
  key.append("=").append(value);
  std::vector<std::string> entry;
  entry.push_back(std::move(key));
  add_env_entries(std::move(entry));
}

void LaunchRequest::add_env_entries(std::vector<std::string> entries) {
  std::erase_if(entries,
                [](const std::string& entry) { return entry.find('=') == std::string::npos; });
  for (const std::string& entry : entries)
    if (entry.starts_with("PATH=")) path_overridden_ = true;
  if (env_overrides_.empty()) {
    env_overrides_ = std::move(entries);
    return;
  }
  env_overrides_.reserve(env_overrides_.size() + entries.size());
  for (std::string& entry : entries) env_overrides_.push_back(std::move(entry));
}

void LaunchRequest::set_stdin(StreamMode mode) { streams_[0] = std::move(mode); }
void LaunchRequest::set_stdout(StreamMode mode) { streams_[1] = std::move(mode); }
void LaunchRequest::set_stderr(StreamMode mode) { streams_[2] = std::move(mode); }

void LaunchRequest::add_pre_exec_action(PreExecAction action) {
  pre_exec_actions_.push_back(action);
}

// Argument 0 is the program string exactly as given.
std::vector<char*> LaunchRequest::argument_vector() {
  std::vector<char*> argv;
  argv.reserve(arguments_.size() + 2);
  argv.push_back(program_.data());
  for (std::string& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace zelvan
