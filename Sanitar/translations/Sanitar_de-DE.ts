<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Sanitar</name>
    <message>
        <source>'node' argument cannot be null</source>
        <translation>Das Argument 'node' darf nicht null sein</translation>
    </message>
    <message>
        <source>Invalid object state</source>
        <translation>Ungültiger Objektzustand</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject</source>
        <translation>Objekt konnte nicht in ein TriObject oder PolyObject umgewandelt werden</translation>
    </message>
    <message>
        <source>Failed to validate mesh</source>
        <translation>Netz konnte nicht geprüft werden</translation>
    </message>
    <message>
        <source>Cannot repair when modifiers are present</source>
        <translation>Reparatur mit vorhandenen Modifikatoren nicht möglich</translation>
    </message>
    <message>
        <source>'%1' must be a finite number</source>
        <translation>'%1' muss eine endliche Zahl sein</translation>
    </message>
    <message>
        <source>'%1' must not be negative</source>
        <translation>'%1' darf nicht negativ sein</translation>
    </message>
    <message>
        <source>Failed to validate mesh&#xa;</source>
        <translation>Netz konnte nicht geprüft werden&#xa;</translation>
    </message>
    <message>
        <source>Failed to repair mesh&#xa;</source>
        <translation>Netz konnte nicht repariert werden&#xa;</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject&#xa;</source>
        <translation>Objekt konnte nicht in ein TriObject oder PolyObject umgewandelt werden&#xa;</translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid channel(s)!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n ungültigen Kanal!&#xa;</numerusform>
            <numerusform>Netz enthält %n ungültige Kanäle!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid vertice(s)!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n ungültigen Scheitelpunkt!&#xa;</numerusform>
            <numerusform>Netz enthält %n ungültige Scheitelpunkte!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with duplicate vertex indices!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n Fläche mit doppelten Scheitelpunktindizes!&#xa;</numerusform>
            <numerusform>Netz enthält %n Flächen mit doppelten Scheitelpunktindizes!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with invalid vertex indices!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n Fläche mit ungültigen Scheitelpunktindizes!&#xa;</numerusform>
            <numerusform>Netz enthält %n Flächen mit ungültigen Scheitelpunktindizes!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with coincident vertices!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n Fläche mit zusammenfallenden Scheitelpunkten!&#xa;</numerusform>
            <numerusform>Netz enthält %n Flächen mit zusammenfallenden Scheitelpunkten!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n isolated vertice(s)!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n isolierten Scheitelpunkt!&#xa;</numerusform>
            <numerusform>Netz enthält %n isolierte Scheitelpunkte!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold vertice(s)!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n nicht-mannigfaltigen Scheitelpunkt!&#xa;</numerusform>
            <numerusform>Netz enthält %n nicht-mannigfaltige Scheitelpunkte!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold edge(s)!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n nicht-mannigfaltige Kante!&#xa;</numerusform>
            <numerusform>Netz enthält %n nicht-mannigfaltige Kanten!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-planar face(s)!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n nicht ebene Fläche!&#xa;</numerusform>
            <numerusform>Netz enthält %n nicht ebene Flächen!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n self-intersecting faces!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n sich selbst schneidende Fläche!&#xa;</numerusform>
            <numerusform>Netz enthält %n sich selbst schneidende Flächen!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n small face(s)!&#xa;</source>
        <translation>
            <numerusform>Netz enthält %n kleine Fläche!&#xa;</numerusform>
            <numerusform>Netz enthält %n kleine Flächen!&#xa;</numerusform>
        </translation>
    </message>
    <message>
        <source>Mesh repair is disabled for modified objects. If you would like to repair the identified defects, please collapse the modifier stack for the selected node.&#xa;</source>
        <translation>Die Netzreparatur ist für modifizierte Objekte deaktiviert. Um die gefundenen Fehler zu reparieren, reduzieren Sie bitte den Modifikatorstapel des gewählten Knotens.&#xa;</translation>
    </message>
    <message>
        <source>*** Mesh has changed ***&#xa;</source>
        <translation>*** Netz wurde geändert ***&#xa;</translation>
    </message>
</context>
<context>
    <name>SanitarRollup</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Pick Node</source>
        <translation>Knoten wählen</translation>
    </message>
    <message>
        <source>Validate</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>Repair Mesh</source>
        <translation>Netz reparieren</translation>
    </message>
</context>
<context>
    <name>MeshCleanerRollup</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Detect Problems</source>
        <translation>Probleme finden</translation>
    </message>
    <message>
        <source>Repair Selected</source>
        <translation>Auswahl reparieren</translation>
    </message>
    <message>
        <source>Degenerate Edges</source>
        <translation>Entartete Kanten</translation>
    </message>
    <message>
        <source>Degenerate Faces</source>
        <translation>Entartete Flächen</translation>
    </message>
    <message>
        <source>Holes</source>
        <translation>Löcher</translation>
    </message>
    <message>
        <source>Zero Area UV</source>
        <translation>UV ohne Fläche</translation>
    </message>
    <message>
        <source>Non-Manifold</source>
        <translation>Nicht mannigfaltig</translation>
    </message>
    <message>
        <source>Self Intersection</source>
        <translation>Selbstschnitt</translation>
    </message>
    <message>
        <source>Non Planar Faces</source>
        <translation>Nicht ebene Flächen</translation>
    </message>
    <message>
        <source>Isolated Vertices</source>
        <translation>Isolierte Scheitelpunkte</translation>
    </message>
</context>
</TS>
