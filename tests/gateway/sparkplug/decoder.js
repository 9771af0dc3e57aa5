// The Sparkplug B test's subscriber and commander, on a payload package
// nobody here wrote.
//   node decoder.js PORT
// subscribes to spBv1.0/# on the broker at 127.0.0.1:PORT and prints one
// JSON line per message: {"topic":..., "retained":..., "payload":
// {decoded}} (64-bit numbers as numbers), or {"topic":..., "error": "..."}
// for bytes the package cannot decode; {"ready":true} once subscribed.
//   node decoder.js PORT --session ID
// the same in a session the broker keeps under the client id ID: what
// comes while the decoder is away (the broker restarted, with its
// persistence) it gets once it is connected again.
//   node decoder.js PORT TOPIC JSON
// encodes the payload JSON with the same package, publishes it on TOPIC
// (QoS 1) and ends once the broker has it.
"use strict";

const mqtt = require("mqtt");
const sparkplug = require("sparkplug-payload").get("spBv1.0");

const args = process.argv.slice(2);
const port = args[0];
const session = args[1] === "--session" ? args[2] : undefined;
const [commandTopic, commandJson] = session === undefined ? args.slice(1) : [];
const client = mqtt.connect({
  host: "127.0.0.1",
  port: Number(port),
  protocolVersion: 4,
  clean: session === undefined,
  clientId: session,
  reconnectPeriod: 200,
});

function print(object) {
  process.stdout.write(
    JSON.stringify(object, (key, value) =>
      value !== null && typeof value === "object" &&
      typeof value.toNumber === "function" ? value.toNumber() : value) + "\n");
}

client.on("connect", () => {
  if (commandTopic !== undefined) {
    const bytes = sparkplug.encodePayload(JSON.parse(commandJson));
    client.publish(commandTopic, Buffer.from(bytes), { qos: 1 },
                   () => client.end(false, () => process.exit(0)));
    return;
  }
  client.subscribe("spBv1.0/#", { qos: 1 }, (error) => {
    if (error) print({ error: String(error) });
    else print({ ready: true });
  });
});

client.on("message", (topic, bytes, packet) => {
  try {
    print({ topic, retained: packet.retain,
            payload: sparkplug.decodePayload(bytes) });
  } catch (error) {
    print({ topic, error: String(error) });
  }
});
