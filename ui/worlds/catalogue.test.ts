import { describe, expect, it } from "vitest";
import { actorStep, knownIdsOf } from "./catalogue";
import { VELUTARN_CATALOGUE } from "./catalogues/velutarn";
import { catalogueOf } from "./worldCatalogue";

describe("the bird catalogue", () => {
  it("names every id it can play: greetings, behaviours and both actors' ladder steps", () => {
    const ids = knownIdsOf(VELUTARN_CATALOGUE);
    for (const id of ["pair-raputavad", "p-taastus-a", "p-taastus-b", "p-elevil-b", "p-kaib-a", "pair-haigutus", "p-vaatab-b", "p-sugamine-a"]) {
      expect(ids).toContain(id);
    }
    expect([...ids].some((id) => id.includes("{actor}"))).toBe(false);
    // Exactly the 28 behaviours of the bird pack.
    expect(ids.size).toBe(28);
  });

  it("holds the tiers, moods and weights of its table", () => {
    const byId = new Map(VELUTARN_CATALOGUE.behaviours.map((b) => [b.id, b]));
    expect(VELUTARN_CATALOGUE.behaviours).toHaveLength(20);
    expect(byId.get("p-tukub-b")).toEqual({ id: "p-tukub-b", tier: "act", actors: ["b"], seconds: 8, moods: ["empty", "stale", "unknown"], asleep: "also" });
    expect(byId.get("pair-haigutus")).toMatchObject({ tier: "rare", actors: ["a", "b"], seconds: 10 });
    expect(byId.get("p-kaib-a")).toMatchObject({ seconds: 15, moods: ["ready", "normal", "waiting"] });
    expect(byId.get("p-elab-a")?.moods).toBeUndefined();
    expect(VELUTARN_CATALOGUE.behaviours.filter((b) => b.weight === 2).map((b) => b.id)).toEqual([
      "p-loeb-a", "p-loeb-b", "p-rahul-a", "p-rahul-b", "p-kuulatab-a", "p-kuulatab-b", "p-valvab-a", "p-valvab-b",
    ]);
    expect(VELUTARN_CATALOGUE.sleepAfterMs).toBeUndefined();
  });

  it("is the catalogue of the bird world only", () => {
    expect(catalogueOf("velutarn")).toBe(VELUTARN_CATALOGUE);
    expect(catalogueOf("kassid")).toBeNull();
    expect(catalogueOf("toString")).toBeNull();
  });

  it("fills every actor mark of a step", () => {
    expect(actorStep("p-{actor}-{actor}", "b")).toBe("p-b-b");
  });
});
