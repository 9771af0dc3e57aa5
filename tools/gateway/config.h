// The gateway's configuration: one YAML file for one line, its poll groups
// and variables, the broker and the topic prefix. Every key is checked
// before anything is opened; every error names FILE:LINE:COLUMN, what is
// wrong and what is allowed.
#ifndef ZUMIK_TOOLS_GATEWAY_CONFIG_H
#define ZUMIK_TOOLS_GATEWAY_CONFIG_H

#include <string>
#include <vector>

#include "line_settings.h"
#include "value_types.h"
#include "variables.h"

namespace gateway {

// What an ASCII write frame carries: 0.0 to 999.9, in tenths.
constexpr long kAsciiWriteMostTenths = 9999;

// One published variable: one value of one station.
struct VariableConfig {
  std::string name;  // the last level of its topic
  host::Variable var;
  // How its registers read and scale (binary frames; an ASCII parameter
  // is the float32 default, unscaled).
  ValueCoding coding;
  std::string unit;
  double deadband = 0;  // a change at most this large is not published
  bool writable = false;
  bool hasMin = false, hasMax = false;
  double min = 0, max = 0;
  // Decimals the web view shows: what the frames resolve unless the file
  // says otherwise.
  int decimals = 0;
};

// Variables read together, a pass starting every period.
struct GroupConfig {
  int periodMs = 1000;
  std::vector<VariableConfig> variables;
};

struct TlsConfig {
  std::string caFile;  // empty: no TLS
  std::string certFile;
  std::string keyFile;
};

struct BrokerConfig {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string clientId;  // default: DefaultClientId
  int keepaliveS = 30;
  int qos = 1;
  bool mqtt5 = false;    // MQTT 5 instead of 3.1.1
  int valueExpiryS = 0;  // MQTT 5 message expiry of value messages; 0: none
  std::string username;
  std::string passwordFile;
  std::string password;  // read from passwordFile; never printed
  TlsConfig tls;
};

// A user of the web view: a name and the crypt(3) hash of the password
// (yescrypt or SHA-512, as mkpasswd makes them).
struct HttpUser {
  std::string name;
  std::string hash;
};

// The built-in web view: the live page, the JSON API and the metrics.
struct HttpConfig {
  bool enabled = false;  // the file has an http section
  std::string listen = "127.0.0.1:8080";
  int historySamples = 3600;  // kept per variable, for the trends
  int historyMiB = 16;        // the most the samples of all may take
  std::string usersFile;      // NAME:HASH lines; empty: no login
  std::vector<HttpUser> users;
  std::string tlsCert;  // PEM files; empty: plain HTTP
  std::string tlsKey;
  // Served without a login on an address other than loopback, on
  // purpose.
  bool allowAnonymous = false;
};

// Home Assistant's MQTT discovery: a retained config message per variable
// under the discovery prefix, which Home Assistant makes its entities of.
struct HomeAssistantConfig {
  bool enabled = false;  // the file has a homeassistant section
  std::string discoveryPrefix = "homeassistant";
  // The gateway's level in the discovery topics and its part of each
  // entity's unique id; default: DefaultNodeId of the prefix.
  std::string nodeId;
};

// The line lent to tools on a Unix socket (zumik-poll --via): their reads
// and writes go through the gateway's exchange loop, behind its own.
struct LendConfig {
  bool enabled = false;  // the file has a lend section
  std::string path;      // of the socket
  int mode = 0600;       // 0600, or 0660 with a group
  std::string group;     // whose members may use it too; empty: none
  int gid = -1;
  // Reads of any station and registers, not only of the configured
  // variables. Writes are of writable variables only, whatever this says.
  bool raw = false;
  int sharePercent = 10;  // of the line's time, at most, for the tools
};

// The Sparkplug B edge node: the line's stations as its devices
// (station1, station2, ...), over a connection of its own to the broker.
struct SparkplugConfig {
  bool enabled = false;  // the file has a sparkplug section
  std::string groupId;
  std::string edgeNodeId;
  // Of its own connection, whose last will is the node's death; default:
  // the broker's client id with ":sparkplug".
  std::string clientId;
};

// Value changes the broker could not take (it is away), kept and sent
// once it is back, marked historical: in memory, and with a file on disk
// too, where they outlast a restart. Each output that publishes to the
// broker keeps its own (change_store.h).
struct StoreConfig {
  bool enabled = false;  // the file has a store_and_forward section
  int memoryMiB = 16;
  std::string file;  // absolute; empty: memory only
  int fileMiB = 256;
};

// Decimals of the values the frames carry: one in the ASCII frames' value
// field; a binary single keeps about seven digits, three after the point
// for values up to a thousand; an integer type none, or as many as its
// scale and offset have (a scale of 0.1, one).
int DefaultDecimals(bool binary, const ValueCoding& coding = ValueCoding());

// Whether HOST:PORT listens on loopback only (127.0.0.0/8, ::1,
// localhost), where nobody else on the network reaches the web view.
bool IsLoopbackListen(const std::string& listen);

struct Config {
  std::string file;  // as given, for messages
  std::string line;
  serial::LineSettings serial;
  bool binary = false;
  int timeoutMs = 200;
  int gapMs = 20;
  int retries = 2;
  bool force = false;  // use a line another program has locked
  int heartbeatS = 60;
  int stalePeriods = 3;  // periods without a fresh value before stale
  int maxSetsPerS = 10;  // sets taken per variable and second, at most
  int probeMaxS = 30;    // longest pause between probes of a silent station
  // The most registers one read carries (binary frames): neighbouring
  // variables of a station are read together up to this; one value's two:
  // each variable apart.
  int maxRegisters = host::kRegistersPerValue;
  BrokerConfig broker;
  std::string prefix;
  std::vector<GroupConfig> groups;
  HttpConfig http;
  HomeAssistantConfig homeAssistant;
  LendConfig lend;
  SparkplugConfig sparkplug;
  StoreConfig store;
};

// Reads and checks the file. False with one line per problem, each
// "FILE:LINE:COLUMN: what is wrong (allowed: ...)".
bool LoadConfig(const std::string& path, Config* config, std::string* errors);

// The client id of a gateway without one configured: unique per host and
// prefix, "zumik-gateway:HOST:plant:line1" for the prefix plant/line1
// (neither a host name nor a prefix level holds a ':').
std::string DefaultClientId(const std::string& host, const std::string& prefix);

// How a binary variable's pair reads, for the plan: "int16 (low half),
// byte order DCBA, x 0.1, - 5"; "float32, byte order DCBA" by default.
std::string CodingText(const ValueCoding& coding);

// The node id of a gateway without one configured: the prefix with each
// '/' and '.' a '_', "plant_line1" for plant/line1.
std::string DefaultNodeId(const std::string& prefix);

// The file of an output's store, empty for memory only: the section's
// file for the MQTT topics ("mqtt"), with ".sparkplug" after it for the
// Sparkplug node ("sparkplug").
std::string StoreFileOf(const StoreConfig& store, const std::string& output);

// What the gateway will do with the configuration, for --check.
std::string PlanText(const Config& config);

// The variable's description in the plan and the logs: "station 1 PV",
// "station 2 register 0:10:2".
std::string WhatItReads(const VariableConfig& v, bool binary);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_CONFIG_H
