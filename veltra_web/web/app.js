// The arm's page: a 3D model from the installed URDF posed by joint_states, plots, servo
// health, and commands, all over one WebSocket to arm_web.
'use strict';

(function () {
  const DEG = 180 / Math.PI;
  const TRAVEL = 150;          // degrees either side of the middle; arm_web refuses more
  const PLOT_SECONDS = 10;
  const JOINTS = ['joint1', 'joint2', 'joint3', 'gripper'];
  const COLORS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e'];
  const $ = (id) => document.getElementById(id);

  const token = new URLSearchParams(location.search).get('token');
  const page = {
    socket: null,
    connected: false,
    status: null,
    sample: null,          // the latest joint_states sample
    sampleSeq: 0,
    drawnSeq: 0,
    history: [],           // {t, q: [deg x4]} of the last PLOT_SECONDS
    ik: null,              // the latest invkin answer
    ikFor: null,           // the target it answers
    pendingMove: false,
    nextId: 1,
    model: null,
    ghost: null,
    errors: [],
    replies: [],
    frames: [],            // what each drawn frame showed, for checks from outside
    latencies: [],
  };
  // Read by the browser test and the benchmark; the page itself never reads it back.
  window.veltra = {
    page,
    sceneAngles: () => modelAngles(page.model),
    ghostAngles: () => modelAngles(page.ghost),
    ghostVisible: () => !!(page.ghost && page.ghost.root.visible),
    send: (message) => send(message),
  };

  // ---- messages --------------------------------------------------------------------------
  function note(text, bad) {
    const item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString() + '  ' + text;
    if (bad) item.className = 'bad';
    const list = $('messages');
    list.insertBefore(item, list.firstChild);
    while (list.children.length > 30) list.removeChild(list.lastChild);
  }

  // ---- connection ------------------------------------------------------------------------
  let retryDelay = 250;
  function connect() {
    const url = 'ws://' + location.host + '/ws' + (token ? '?token=' + encodeURIComponent(token) : '');
    const socket = new WebSocket(url);
    page.socket = socket;
    socket.onopen = () => {
      page.connected = true;
      retryDelay = 250;
      showStatus();
    };
    socket.onmessage = (event) => receive(event.data);
    socket.onclose = () => {
      if (page.socket !== socket) return;
      page.connected = false;
      page.status = null;
      showStatus();
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 3000);
    };
  }

  function send(message) {
    if (!page.connected) {
      note('not connected: nothing sent', true);
      return null;
    }
    message.id = page.nextId++;
    page.socket.send(JSON.stringify(message));
    return message.id;
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      return;
    }
    switch (message.type) {
      case 'state': takeState(message); break;
      case 'status': page.status = message; showStatus(); break;
      case 'diagnostics': showDiagnostics(message.status); break;
      case 'ik': takeIk(message); break;
      case 'ack': keep(page.replies, message); break;
      case 'error':
        keep(page.errors, message);
        keep(page.replies, message);
        note('refused: ' + message.error, true);
        break;
    }
  }

  function keep(list, item) {
    list.push(item);
    if (list.length > 200) list.shift();
  }

  function takeState(message) {
    const q = JOINTS.map((name) => {
      const i = message.name.indexOf(name);
      return i >= 0 ? message.position[i] : null;
    });
    page.sample = {seq: ++page.sampleSeq, stamp: message.stamp, received: message.received, q};
    const t = performance.now() / 1000;
    page.history.push({t, q: q.map((v) => (v === null ? null : v * DEG))});
    while (page.history.length && page.history[0].t < t - PLOT_SECONDS) page.history.shift();
    if (!sliders.touched) syncSliders();
  }

  // ---- status ----------------------------------------------------------------------------
  function pill(id, text, ok) {
    const el = $(id);
    el.textContent = text;
    el.className = 'pill ' + (ok === null ? 'off' : ok ? 'ok' : 'bad');
  }

  function showStatus() {
    const s = page.status;
    const banner = $('banner');
    pill('link', page.connected ? 'connected' : 'disconnected', page.connected);
    if (!page.connected) {
      banner.textContent = 'Connection to arm_web lost: reconnecting\u2026';
      banner.className = 'banner';
    } else if (s && !s.driver) {
      banner.textContent = 'Driver not running: no joint_states from arm_core. Commands are disabled.';
      banner.className = 'banner';
    } else if (s && !s.solver) {
      banner.textContent = 'Solver not running: invkin is not served. Targets cannot be solved.';
      banner.className = 'banner warn';
    } else {
      banner.className = 'banner hidden';
      banner.textContent = '';
    }
    pill('driver', s ? (s.driver ? 'driver running' : 'driver not running') : 'driver ?', s ? s.driver : false);
    pill('solver', s ? (s.solver ? 'solver running' : 'solver not running') : 'solver ?', s ? s.solver : false);
    pill('diag', s && s.diagnostics ? 'diagnostics' : 'no diagnostics', s && s.diagnostics ? true : null);
    pill('rate', s && s.driver ? s.rate_hz.toFixed(0) + ' Hz' : '- Hz', s && s.driver ? true : null);
    $('nodiag').style.display = s && s.diagnostics ? 'none' : '';
    // Readings of a publisher that went silent stay visible, but marked as old.
    $('servos').classList.toggle('disabled', !(s && s.diagnostics));
    const driver = !!(page.connected && s && s.driver);
    const solver = !!(page.connected && s && s.solver);
    for (const el of document.querySelectorAll('#sliders input')) el.disabled = !driver;
    $('hold').disabled = !driver;
    $('move').disabled = !driver || !solver;
    $('solve').disabled = !solver;
    if (page.model) page.model.setDimmed(!driver);
  }

  function showDiagnostics(statuses) {
    const body = document.querySelector('#servos tbody');
    body.textContent = '';
    const levels = ['OK', 'WARN', 'ERROR', 'STALE'];
    for (const status of statuses) {
      const row = body.insertRow();
      row.insertCell().textContent = status.name;
      const level = row.insertCell();
      level.textContent = levels[status.level] || String(status.level);
      level.className = 'level' + status.level;
      row.insertCell().textContent = status.message;
      row.insertCell().textContent = Object.entries(status.values)
        .map(([key, value]) => key + ': ' + value).join(', ');
    }
  }

  // ---- target, solver, commands ------------------------------------------------------------
  function target() {
    const fields = ['tx', 'ty', 'tz'].map((id) => $(id).value.trim());
    if (fields.some((field) => field === '')) return null;
    const values = fields.map(Number);
    return values.every(Number.isFinite) ? values : null;
  }

  function solve() {
    const point = target();
    if (!point) {
      note('the target needs three numbers', true);
      return false;
    }
    page.ikFor = point.join(',');
    page.ik = null;
    $('ik').textContent = 'solving (' + point.join(', ') + ')\u2026';
    return send({type: 'ik', x: point[0], y: point[1], z: point[2]}) !== null;
  }

  function takeIk(message) {
    const point = [message.x, message.y, message.z];
    page.ik = message;
    const degrees = message.q.map((q) => (q * DEG).toFixed(1));
    const ik = $('ik');
    ik.textContent = 'sol ' + message.sol + (message.sol === 1 ? ' (reachable)' : ' (out of reach: the arm stretches towards it)') +
      ': q1 ' + degrees[0] + ', q2 ' + degrees[1] + ', q3 ' + degrees[2];
    ik.className = message.sol === 1 ? 'note' : 'note bad';
    if (page.ghost) {
      page.ghost.root.visible = true;
      page.ghost.set({joint1: message.q[0], joint2: message.q[1], joint3: message.q[2],
        gripper: page.sample && page.sample.q[3] !== null ? page.sample.q[3] : 0});
    }
    placeMarker(point);
    if (page.pendingMove) {
      page.pendingMove = false;
      moveToSolution();
    }
  }

  function moveToSolution() {
    const q = page.ik.q.map((v) => v * DEG);
    send({type: 'joints', q1: q[0], q2: q[1], q3: q[2]});
    setSliders(q);
  }

  function move() {
    const point = target();
    if (point && page.ik && page.ikFor === point.join(',')) {
      moveToSolution();
    } else if (solve()) {
      page.pendingMove = true;
    }
  }

  const sliders = {inputs: [], outputs: [], presents: [], touched: false, timer: null};
  function buildSliders() {
    const box = $('sliders');
    JOINTS.forEach((name, i) => {
      const row = document.createElement('div');
      row.className = 'slider';
      const label = document.createElement('label');
      label.textContent = name;
      const input = document.createElement('input');
      input.type = 'range';
      input.min = -TRAVEL;
      input.max = TRAVEL;
      input.step = 0.5;
      input.value = 0;
      input.id = 'slider_' + name;
      const output = document.createElement('output');
      output.textContent = '0.0';
      const present = document.createElement('span');
      present.className = 'present';
      row.append(label, input, output, present);
      box.append(row);
      input.addEventListener('input', () => {
        sliders.touched = true;
        output.textContent = Number(input.value).toFixed(1);
        sendSliders(i === 3 ? 'gripper' : 'joints');
      });
      sliders.inputs.push(input);
      sliders.outputs.push(output);
      sliders.presents.push(present);
    });
  }

  // A drag produces many input events; one command per 50 ms is plenty for position goals.
  const lastSent = {joints: 0, gripper: 0};
  const queued = {joints: null, gripper: null};
  function sendSliders(kind) {
    const now = performance.now();
    const flush = () => {
      queued[kind] = null;
      lastSent[kind] = performance.now();
      const v = sliders.inputs.map((input) => Number(input.value));
      if (kind === 'gripper') send({type: 'gripper', gripper: v[3]});
      else send({type: 'joints', q1: v[0], q2: v[1], q3: v[2]});
    };
    if (now - lastSent[kind] >= 50) {
      flush();
    } else if (!queued[kind]) {
      queued[kind] = setTimeout(flush, 50 - (now - lastSent[kind]));
    }
  }

  function setSliders(degrees) {
    degrees.forEach((v, i) => {
      if (v === null || v === undefined) return;
      sliders.inputs[i].value = v;
      sliders.outputs[i].textContent = Number(v).toFixed(1);
    });
    sliders.touched = true;
  }

  function syncSliders() {
    const q = page.sample.q.map((v) => (v === null ? null : v * DEG));
    setSliders(q);
    sliders.touched = false;
  }

  function hold() {
    send({type: 'hold'});
    if (page.sample) {
      syncSliders();
      sliders.touched = true;
    }
  }

  // ---- robot model from the URDF ---------------------------------------------------------------
  function numbers(text, fallback) {
    if (!text) return fallback;
    return text.trim().split(/\s+/).map(Number);
  }

  function parseUrdf(text) {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    const robot = doc.documentElement;
    const materials = {};
    for (const m of robot.children) {
      if (m.tagName !== 'material') continue;
      const color = m.querySelector('color');
      if (color) materials[m.getAttribute('name')] = numbers(color.getAttribute('rgba'));
    }
    const origin = (el) => {
      const o = el && el.querySelector(':scope > origin');
      return {xyz: numbers(o && o.getAttribute('xyz'), [0, 0, 0]), rpy: numbers(o && o.getAttribute('rpy'), [0, 0, 0])};
    };
    const links = {};
    for (const link of robot.querySelectorAll(':scope > link')) {
      const visuals = [];
      for (const visual of link.querySelectorAll(':scope > visual')) {
        const geometry = visual.querySelector('geometry > *');
        const material = visual.querySelector('material');
        let rgba = [0.7, 0.7, 0.7, 1];
        if (material) {
          const color = material.querySelector('color');
          rgba = color ? numbers(color.getAttribute('rgba')) : (materials[material.getAttribute('name')] || rgba);
        }
        if (geometry) visuals.push({origin: origin(visual), geometry, rgba});
      }
      links[link.getAttribute('name')] = {visuals};
    }
    const joints = [];
    for (const joint of robot.querySelectorAll(':scope > joint')) {
      const limit = joint.querySelector('limit');
      const axis = joint.querySelector('axis');
      joints.push({
        name: joint.getAttribute('name'),
        type: joint.getAttribute('type'),
        parent: joint.querySelector('parent').getAttribute('link'),
        child: joint.querySelector('child').getAttribute('link'),
        origin: origin(joint),
        axis: numbers(axis && axis.getAttribute('xyz'), [1, 0, 0]),
        lower: limit ? Number(limit.getAttribute('lower')) : -Math.PI,
        upper: limit ? Number(limit.getAttribute('upper')) : Math.PI,
      });
    }
    return {links, joints};
  }

  function placeFrame(object, o) {
    object.position.set(o.xyz[0], o.xyz[1], o.xyz[2]);
    // URDF's roll, pitch, yaw about fixed axes are three.js's Euler angles in Z-Y-X order.
    object.rotation.set(o.rpy[0], o.rpy[1], o.rpy[2], 'ZYX');
  }

  function meshFor(geometry) {
    const tag = geometry.tagName;
    if (tag === 'box') {
      const s = numbers(geometry.getAttribute('size'));
      return new THREE.BoxBufferGeometry(s[0], s[1], s[2]);
    }
    if (tag === 'cylinder') {
      const r = Number(geometry.getAttribute('radius'));
      const g = new THREE.CylinderBufferGeometry(r, r, Number(geometry.getAttribute('length')), 32);
      g.rotateX(Math.PI / 2);   // three.js cylinders run along y, URDF's along z
      return g;
    }
    if (tag === 'sphere') {
      return new THREE.SphereBufferGeometry(Number(geometry.getAttribute('radius')), 24, 16);
    }
    return null;
  }

  function buildModel(robot, ghost) {
    const objects = {};
    const materials = [];
    for (const [name, link] of Object.entries(robot.links)) {
      const group = new THREE.Group();
      group.name = name;
      for (const visual of link.visuals) {
        const geometry = meshFor(visual.geometry);
        if (!geometry) continue;
        const material = ghost
          ? new THREE.MeshBasicMaterial({color: 0x2196f3, transparent: true, opacity: 0.28, depthWrite: false})
          : new THREE.MeshLambertMaterial({color: new THREE.Color(visual.rgba[0], visual.rgba[1], visual.rgba[2])});
        materials.push(material);
        const mesh = new THREE.Mesh(geometry, material);
        placeFrame(mesh, visual.origin);
        group.add(mesh);
      }
      objects[name] = group;
    }
    const children = new Set();
    const joints = {};
    for (const joint of robot.joints) {
      const frame = new THREE.Group();
      placeFrame(frame, joint.origin);
      const pivot = new THREE.Group();
      pivot.name = joint.name;
      frame.add(pivot);
      pivot.add(objects[joint.child]);
      objects[joint.parent].add(frame);
      children.add(joint.child);
      if (joint.type === 'revolute' || joint.type === 'continuous') {
        const axis = new THREE.Vector3(joint.axis[0], joint.axis[1], joint.axis[2]).normalize();
        joints[joint.name] = {pivot, axis, lower: joint.lower, upper: joint.upper};
      }
    }
    const rootName = Object.keys(objects).find((name) => !children.has(name));
    const colors = materials.map((m) => m.color.clone());
    return {
      root: objects[rootName],
      joints,
      set(angles) {
        for (const [name, angle] of Object.entries(angles)) {
          const joint = joints[name];
          if (joint && angle !== null && Number.isFinite(angle)) {
            joint.pivot.quaternion.setFromAxisAngle(joint.axis, angle);
          }
        }
      },
      setDimmed(dimmed) {
        if (ghost) return;
        materials.forEach((m, i) => {
          m.color.copy(colors[i]);
          if (dimmed) m.color.lerp(new THREE.Color(0.6, 0.6, 0.6), 0.7);
        });
      },
    };
  }

  // The angle each joint's object is turned by, read back from the scene graph.
  function modelAngles(model) {
    if (!model) return null;
    const angles = {};
    for (const [name, joint] of Object.entries(model.joints)) {
      const q = joint.pivot.quaternion;
      const along = q.x * joint.axis.x + q.y * joint.axis.y + q.z * joint.axis.z;
      let angle = 2 * Math.atan2(along, q.w);
      if (angle > Math.PI) angle -= 2 * Math.PI;
      if (angle < -Math.PI) angle += 2 * Math.PI;
      angles[name] = angle;
    }
    return angles;
  }

  // ---- 3D view -------------------------------------------------------------------------------
  let renderer = null;
  let scene = null;
  let camera = null;
  let marker = null;
  // From the front right, slightly above: the arm bending towards its usual work area on
  // the table is seen from the side.
  const orbit = {azimuth: -0.75, elevation: 0.35, distance: 0.62, center: new THREE.Vector3(0.03, 0.04, 0.09)};

  function placeCamera() {
    const c = Math.cos(orbit.elevation);
    camera.position.set(
      orbit.center.x + orbit.distance * c * Math.cos(orbit.azimuth),
      orbit.center.y + orbit.distance * c * Math.sin(orbit.azimuth),
      orbit.center.z + orbit.distance * Math.sin(orbit.elevation));
    camera.lookAt(orbit.center);
  }

  function placeMarker(point) {
    marker.position.set(point[0] / 100, point[1] / 100, point[2] / 100);
    marker.visible = true;
  }

  function setupView(robot) {
    const canvas = $('scene');
    try {
      renderer = new THREE.WebGLRenderer({canvas, antialias: true, preserveDrawingBuffer: true});
      renderer.setPixelRatio(window.devicePixelRatio || 1);
    } catch (error) {
      // Without WebGL the rest of the page still works: plots, servos, commands.
      renderer = null;
      note('no 3D view: this browser offers no WebGL', true);
    }
    scene = new THREE.Scene();
    scene.background = new THREE.Color(0xf7f7f5);
    camera = new THREE.PerspectiveCamera(40, 1, 0.005, 10);
    camera.up.set(0, 0, 1);     // the URDF's z is up
    scene.add(new THREE.AmbientLight(0xffffff, 0.55));
    const light = new THREE.DirectionalLight(0xffffff, 0.7);
    light.position.set(0.5, -0.4, 1.0);
    scene.add(light);
    const grid = new THREE.GridHelper(0.5, 25, 0x999999, 0xdddddd);
    grid.rotation.x = Math.PI / 2;
    scene.add(grid);
    scene.add(new THREE.AxesHelper(0.08));
    marker = new THREE.Mesh(new THREE.SphereBufferGeometry(0.006, 16, 12),
      new THREE.MeshBasicMaterial({color: 0xe91e63}));
    marker.visible = false;
    scene.add(marker);
    page.model = buildModel(robot, false);
    page.ghost = buildModel(robot, true);
    page.ghost.root.visible = false;
    scene.add(page.model.root);
    scene.add(page.ghost.root);

    let drag = null;
    canvas.addEventListener('pointerdown', (e) => {
      drag = {x: e.clientX, y: e.clientY, moved: false};
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (!drag.moved) return;
      orbit.azimuth -= dx * 0.01;
      orbit.elevation = Math.max(-0.2, Math.min(1.5, orbit.elevation + dy * 0.01));
      drag.x = e.clientX;
      drag.y = e.clientY;
    });
    canvas.addEventListener('pointerup', (e) => {
      if (drag && !drag.moved) pick(e);
      drag = null;
    });
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      orbit.distance = Math.max(0.15, Math.min(2, orbit.distance * (e.deltaY > 0 ? 1.1 : 0.9)));
    }, {passive: false});
  }

  // A click on the table (the base plane) picks that point as the target.
  function pick(event) {
    if (!renderer) return;
    const rect = renderer.domElement.getBoundingClientRect();
    const ndc = new THREE.Vector2(
      ((event.clientX - rect.left) / rect.width) * 2 - 1,
      -((event.clientY - rect.top) / rect.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, camera);
    const hit = new THREE.Vector3();
    if (!ray.ray.intersectPlane(new THREE.Plane(new THREE.Vector3(0, 0, 1), 0), hit)) return;
    $('tx').value = (hit.x * 100).toFixed(1);
    $('ty').value = (hit.y * 100).toFixed(1);
    $('tz').value = '0';
    placeMarker([hit.x * 100, hit.y * 100, 0]);
    if (page.status && page.status.solver) solve();
  }

  function resize() {
    const canvas = renderer.domElement;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (canvas.width !== Math.floor(width * renderer.getPixelRatio()) ||
        canvas.height !== Math.floor(height * renderer.getPixelRatio())) {
      renderer.setSize(width, height, false);
      camera.aspect = width / Math.max(1, height);
      camera.updateProjectionMatrix();
    }
  }

  // ---- plots -----------------------------------------------------------------------------------
  function drawPlot() {
    const canvas = $('plot');
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    const left = 34;
    const y = (deg) => height / 2 - (deg / TRAVEL) * (height / 2 - 6);
    g.font = '10px sans-serif';
    g.fillStyle = '#777';
    g.strokeStyle = '#e3e3e3';
    for (const deg of [-150, -90, 0, 90, 150]) {
      g.beginPath();
      g.moveTo(left, y(deg));
      g.lineTo(width, y(deg));
      g.stroke();
      g.fillText(String(deg), 2, y(deg) + 3);
    }
    const now = performance.now() / 1000;
    const x = (t) => left + (1 - (now - t) / PLOT_SECONDS) * (width - left);
    for (let j = 0; j < 4; ++j) {
      g.strokeStyle = COLORS[j];
      g.beginPath();
      let drawing = false;
      for (const sample of page.history) {
        const v = sample.q[j];
        if (v === null) {
          drawing = false;
          continue;
        }
        if (drawing) g.lineTo(x(sample.t), y(v));
        else g.moveTo(x(sample.t), y(v));
        drawing = true;
      }
      g.stroke();
    }
  }

  // ---- frames --------------------------------------------------------------------------------
  function frame() {
    requestAnimationFrame(frame);
    const sample = page.sample;
    if (sample) {
      page.model.set({joint1: sample.q[0], joint2: sample.q[1], joint3: sample.q[2], gripper: sample.q[3]});
      JOINTS.forEach((name, i) => {
        sliders.presents[i].textContent = sample.q[i] === null ? '-' : (sample.q[i] * DEG).toFixed(1);
      });
    }
    if (renderer) {
      resize();
      placeCamera();
      renderer.render(scene, camera);
    }
    drawPlot();
    if (sample && sample.seq !== page.drawnSeq) {
      page.drawnSeq = sample.seq;
      const drawn = performance.timeOrigin + performance.now();
      page.latencies.push({stamp: drawn - sample.stamp * 1000, server: drawn - sample.received});
      if (page.latencies.length > 5000) page.latencies.shift();
      page.frames.push({seq: sample.seq, sample: sample.q.slice(), scene: modelAngles(page.model)});
      if (page.frames.length > 600) page.frames.shift();
    }
  }

  async function start() {
    JOINTS.forEach((name, i) => {
      const item = document.createElement('span');
      item.textContent = '\u25a0 ' + name;
      item.style.color = COLORS[i];
      $('legend').append(item);
    });
    buildSliders();
    $('solve').addEventListener('click', solve);
    $('move').addEventListener('click', move);
    $('hold').addEventListener('click', hold);
    showStatus();
    let robot;
    try {
      const response = await fetch('veltra_arm.urdf');
      robot = parseUrdf(await response.text());
    } catch (error) {
      note('cannot load the robot description: ' + error, true);
      return;
    }
    setupView(robot);
    // The sliders span each joint's travel as the description gives it.
    JOINTS.forEach((name, i) => {
      const joint = page.model.joints[name];
      if (!joint) return;
      sliders.inputs[i].min = Math.max(-TRAVEL, joint.lower * DEG).toFixed(1);
      sliders.inputs[i].max = Math.min(TRAVEL, joint.upper * DEG).toFixed(1);
    });
    connect();
    requestAnimationFrame(frame);
    window.veltra.ready = true;
  }

  start();
}());
