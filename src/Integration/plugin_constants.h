#pragma once

// The names that the manifests, the metadata and the settings values share; each text is
// spelled here once.

#include <string>

#include "camera_constants.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

// Figure types of the zone settings.
const std::string kPolygonFigure = "PolygonFigure";
const std::string kLineFigure = "LineFigure";
const std::string kBoxFigure = "BoxFigure";

// Setting names.
const std::string strShowZone = "ShowZone";
const std::string strVfdArea = "Face Recognition Area";

// Object types.
const std::string strPerson = "nx.base.Person";
const std::string strCar = "nx.base.Car";
const std::string strBike = "nx.base.Bike";
const std::string strFace = "zok.base.Face";

// Event types.
const std::string strPerimeterAlarm = "nx.brelo_zok.PEA.perimeterAlarm";
const std::string strTripwireAlarm = "nx.brelo_zok.PEA.tripwireAlarm";
const std::string strVfdDetectAlarm = "nx.brelo_zok.VFD.VfdDetectAlarm";
const std::string strVfdMatchAlarm = "nx.brelo_zok.VFD.VfdMatchAlarm";
const std::string strVfdMatchEvent = "nx.brelo_zok.VFD.VfdMatchEvent";

} // namespace nx::vms_server_plugins::analytics::Vigrel
