// A small HTTPS update server for the update tests, on 127.0.0.1 and an
// ephemeral port. Usage: node update_server.mjs <fixture dir> <routes file>.
// Prints "port N" once listening, then "GET <path>" for every request and
// "CLOSED <path>" for an answer the client ended before its last byte.
// The routes file (read again on every request, so a test may change it) maps
// a path to {status, json | text | file | zeros, contentLength: true|false, chunk,
// delayMs (between chunks), location, mode: "normal" | "truncate" | "stall"}; "{{base}}" in json texts becomes the
// server's own https address.
import { readFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";

const [dir, routesFile] = process.argv.slice(2);
const server = createServer({
  key: readFileSync(join(dir, "server.key")),
  cert: readFileSync(join(dir, "server.pem")),
});

function bodyOf(route, base) {
  if (route.json !== undefined) return Buffer.from(JSON.stringify(route.json).replaceAll("{{base}}", base));
  if (route.text !== undefined) return Buffer.from(route.text);
  if (route.file !== undefined) return readFileSync(route.file);
  if (route.zeros !== undefined) return Buffer.alloc(route.zeros);
  return Buffer.alloc(0);
}

server.on("request", (req, res) => {
  console.log(`GET ${req.url}`);
  let routes = {};
  try {
    routes = JSON.parse(readFileSync(routesFile, "utf8"));
  } catch {
    // no routes yet: everything is 404
  }
  res.on("close", () => {
    if (!res.writableFinished) console.log(`CLOSED ${req.url}`);
  });
  const route = routes[req.url];
  if (!route) {
    res.writeHead(404).end();
    return;
  }
  const base = `https://127.0.0.1:${server.address().port}`;
  const body = bodyOf(route, base);
  const headers = {};
  if (route.contentLength !== false) headers["content-length"] = String(body.length);
  if (route.json !== undefined) headers["content-type"] = "application/json";
  if (route.location !== undefined) headers.location = route.location.replaceAll("{{base}}", base);
  res.writeHead(route.status ?? 200, headers);
  const chunk = route.chunk ?? 16384;
  const mode = route.mode ?? "normal";
  if (mode === "stall") {
    res.write(body.subarray(0, chunk));
    return; // and nothing more, until the client gives up
  }
  const end = mode === "truncate" ? Math.floor(body.length / 2) : body.length;
  let at = 0;
  const next = () => {
    if (at >= end) {
      if (mode === "truncate") res.socket.destroy();
      else res.end();
      return;
    }
    const piece = body.subarray(at, Math.min(end, at + chunk));
    at += piece.length;
    const later = () => (route.delayMs ? setTimeout(next, route.delayMs) : setImmediate(next));
    if (res.write(piece)) later();
    else res.once("drain", later);
  };
  next();
});

server.listen(0, "127.0.0.1", () => console.log(`port ${server.address().port}`));
