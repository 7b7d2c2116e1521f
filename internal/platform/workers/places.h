#pragma once

// The places of a pool's own threads, for pools that start threads as work
// comes and end them when it goes: a thread starts in the place of one that
// ended, so the list stays as long as the most threads the pool ever had at
// once, and every thread stays joinable by its owner.

#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kalvento::workers {

// Starts a thread running run(index) in the first of `places` whose thread
// has ended (joining that thread first) or in a new place, and gives the
// place's index; none when the system has no thread to give, the place then
// being marked ended. A Place is default-constructible with members
// `std::jthread thread` and `bool ended`. Call under the owner's lock: a
// thread marks its place ended under that lock as the last thing it does
// with it, so the join waits for nothing.
template <class Place, class Run>
std::optional<std::size_t> StartInFreePlace(std::vector<Place>& places, Run run) {
  std::size_t index = 0;
  while (index < places.size() && !places[index].ended) ++index;
  if (index == places.size()) {
    places.emplace_back();
  } else {
    places[index].thread.join();
    places[index] = Place{};
  }
  try {
    places[index].thread = std::jthread([run = std::move(run), index]() mutable { run(index); });
  } catch (const std::system_error&) {
    places[index].ended = true;
    return std::nullopt;
  }
  return index;
}

}  // namespace kalvento::workers
