// Identifiers of the fixture script.
#pragma once

#define IDS_NEUTRAL 32
#define IDS_EVERYWHERE 48
#define IDS_KOREAN_GERMAN 64
