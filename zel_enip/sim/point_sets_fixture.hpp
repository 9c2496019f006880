// The three built-in point sets as the page sends them to sim_start: the default
// tags and the motor and tank templates (the motor with its DriveInfo structure).
// Shared by the simulator's tests and the command tests.
#pragma once

#include <string_view>

namespace zel_enip::sim::fixtures {

inline constexpr std::string_view kDefaultPoints = R"([
 {"key":"tag1","name":"Program:Main.Tag1","data_type":"dint","element_count":1,"base":0,"variance":0,"noise":0,"period_ms":10000,"writable":false,"is_bool":false},
 {"key":"tag2","name":"Program:Main.Tag2","data_type":"real","element_count":1,"base":0,"variance":0,"noise":0,"period_ms":10000,"writable":true,"is_bool":false},
 {"key":"tag3","name":"Program:Main.Tag3","data_type":"bool","element_count":1,"base":0,"variance":0,"noise":0,"period_ms":10000,"writable":false,"is_bool":true}
])";

inline constexpr std::string_view kMotorPoints = R"([
 {"key":"speed","name":"Program:Main.Motor1.Speed","data_type":"real","element_count":1,"base":1450,"variance":12,"noise":3,"period_ms":15000,"max":1800,"decimals":1,"unit":"RPM","writable":false,"source":"drive","is_bool":false},
 {"key":"current","name":"Program:Main.Motor1.Current","data_type":"real","element_count":1,"base":12.4,"variance":0.8,"noise":0.2,"period_ms":12000,"min":8,"max":18,"decimals":1,"unit":"A","writable":false,"source":"wave","is_bool":false},
 {"key":"torque","name":"Program:Main.Motor1.Torque","data_type":"real","element_count":1,"base":45.8,"variance":2.5,"noise":0.8,"period_ms":14000,"min":30,"max":60,"decimals":1,"unit":"Nm","writable":false,"source":"wave","is_bool":false},
 {"key":"temp","name":"Program:Main.Motor1.Temp","data_type":"real","element_count":1,"base":67.2,"variance":1.5,"noise":0.3,"period_ms":60000,"min":50,"max":90,"decimals":1,"unit":"°C","writable":false,"source":"wave","is_bool":false},
 {"key":"power","name":"Program:Main.Motor1.Power","data_type":"real","element_count":1,"base":7.5,"variance":0.4,"noise":0.1,"period_ms":13000,"min":5,"max":10,"decimals":2,"unit":"kW","writable":false,"source":"wave","is_bool":false},
 {"key":"runtime","name":"Program:Main.Motor1.Runtime","data_type":"dint","element_count":1,"base":15234,"variance":0,"noise":0,"period_ms":3600000,"decimals":0,"unit":"h","writable":false,"source":"wave","is_bool":false},
 {"key":"freq","name":"Program:Main.Motor1.Frequency","data_type":"real","element_count":1,"base":50,"variance":0.02,"noise":0.01,"period_ms":10000,"max":63,"decimals":2,"unit":"Hz","writable":false,"source":"drive","is_bool":false},
 {"key":"running","name":"Program:Main.Motor1.Status.Running","data_type":"bool","element_count":1,"base":1,"variance":0,"noise":0,"period_ms":100000,"writable":false,"source":"wave","is_bool":true},
 {"key":"faulted","name":"Program:Main.Motor1.Status.Faulted","data_type":"bool","element_count":1,"base":0,"variance":0,"noise":0,"period_ms":100000,"writable":false,"source":"wave","is_bool":true},
 {"key":"overloaded","name":"Program:Main.Motor1.Status.Overloaded","data_type":"bool","element_count":1,"base":0,"variance":0,"noise":0,"period_ms":100000,"writable":false,"source":"wave","is_bool":true},
 {"key":"mode","name":"Program:Main.Motor1.Mode","data_type":"dint","element_count":1,"base":2,"variance":0,"noise":0,"period_ms":100000,"writable":true,"source":"wave","is_bool":false},
 {"key":"speedRef","name":"Program:Main.Motor1.SpeedReference","data_type":"real","element_count":1,"base":1450,"variance":0,"noise":0,"period_ms":100000,"min":0,"max":1800,"decimals":0,"unit":"RPM","writable":true,"source":"wave","is_bool":false}
])";

inline constexpr std::string_view kMotorUdts = R"([
 {"tag":"Program:Main.Motor1.DriveInfo","template_id":1,"template_name":"DriveInfo","members":[
   {"name":"RatedSpeed","data_type":"Real","value":1450},
   {"name":"RatedCurrent","data_type":"Real","value":12.4},
   {"name":"RatedPower","data_type":"Real","value":7.5},
   {"name":"Poles","data_type":"Dint","value":4}]}
])";

inline constexpr std::string_view kTankPoints = R"([
 {"key":"level","name":"Program:Main.Tank[1].Level","data_type":"real","element_count":1,"base":72.5,"variance":1.2,"noise":0.3,"period_ms":45000,"min":10,"max":95,"decimals":1,"unit":"%","writable":false,"source":"wave","is_bool":false},
 {"key":"temp","name":"Program:Main.Tank[1].Temperature","data_type":"real","element_count":1,"base":23.4,"variance":0.3,"noise":0.1,"period_ms":30000,"min":15,"max":35,"decimals":1,"unit":"°C","writable":false,"source":"wave","is_bool":false},
 {"key":"pressure","name":"Program:Main.Tank[1].Pressure","data_type":"real","element_count":1,"base":1.21,"variance":0.03,"noise":0.01,"period_ms":20000,"min":0.8,"max":2,"decimals":2,"unit":"bar","writable":false,"source":"wave","is_bool":false},
 {"key":"flow","name":"Program:Main.Tank[1].Pump.FlowRate","data_type":"real","element_count":1,"base":45.2,"variance":1.5,"noise":0.5,"period_ms":18000,"min":30,"max":60,"decimals":1,"unit":"m³/h","writable":false,"source":"wave","is_bool":false},
 {"key":"inlet","name":"Program:Main.Tank[1].InletValve","data_type":"bool","element_count":1,"base":1,"variance":0,"noise":0,"period_ms":100000,"writable":true,"source":"wave","is_bool":true},
 {"key":"outlet","name":"Program:Main.Tank[1].OutletValve","data_type":"bool","element_count":1,"base":0,"variance":0,"noise":0,"period_ms":100000,"writable":true,"source":"wave","is_bool":true},
 {"key":"pump","name":"Program:Main.Tank[1].Pump.Status","data_type":"bool","element_count":1,"base":1,"variance":0,"noise":0,"period_ms":100000,"writable":true,"source":"wave","is_bool":true},
 {"key":"alarm","name":"Program:Main.Tank[1].Alarm.HighLevel","data_type":"bool","element_count":1,"base":0,"variance":0,"noise":0,"period_ms":100000,"writable":false,"source":"wave","is_bool":true}
])";

}  // namespace zel_enip::sim::fixtures
