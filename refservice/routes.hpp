#pragma once
// The service's route table, top to bottom:
//   GET  /                      what this is
//   GET  /api/tracks            the catalogue, searched, filtered, sorted and paged
//   GET  /api/genres            the genres, each with its number of tracks
//   GET  /api/stats             engine state and jobs waiting
//   POST /api/generate          queue a generation job
//   GET  /api/job/TOKEN         a job's state, and its track once done
//   POST /api/checkin           record a client's check-in, answer the newest version
//   GET  /api/checkins          the check-ins received
//   GET  /stream/ID.mp3         a track's audio, with byte ranges, for the player
//   GET  /dl/ID                 a track's audio as a download
// Anything else is a 404 JSON error.
#include "http/router.hpp"

namespace vt::refservice {

class Service;

void addRoutes(http::Mux& mux, Service& service);

} // namespace vt::refservice
