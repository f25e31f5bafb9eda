#pragma once

namespace kestrelink {

// How heavy an AI call is; each provider service maps it onto its own request fields.
enum class AICallProfile { quick, thorough, assistant };

} // namespace kestrelink
